#include "app/desktop_options.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/update_status.h"
#include "base/utf8.h"
#include "config/embedded.h"
#include "config/package_info.h"
#include "config/record.h"
#include "desktop/desktop_entry.h"
#include "desktop/options.h"
#include "desktop/registration.h"
#include "os/relaunch.h"
#include "os/successor.h"
#include "shell/command_line.h"
#include "window/endpoint.h"
#include "window/links.h"

namespace tovi::app {
namespace {

[[noreturn]] void finish(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void print_report(const desktop::Report& report) {
    for (const auto& path : report.written)
        std::cout << "wrote " << replace_invalid_utf8(path.string()) << "\n";
    for (const auto& path : report.removed)
        std::cout << "removed " << replace_invalid_utf8(path.string()) << "\n";
    for (const auto& note : report.notes) std::cout << "note: " << note << "\n";
}

[[noreturn]] void register_or_unregister(const desktop::Options& options,
                                         const config::Record& record,
                                         const config::PackageInfo& package) {
    if (options.system && ::geteuid() != 0) {
        std::cerr << "--system writes for every user and needs root (sudo)\n";
        finish(desktop::failure_status);
    }
    auto where = desktop::registration_locations(
        options.system ? desktop::Scope::system : desktop::Scope::user, record.identifier,
        environment);
    if (!where) {
        std::cerr << where.error() << "\n";
        finish(desktop::failure_status);
    }
    Expected<desktop::Report, std::string> done = desktop::Report{};
    if (options.action == desktop::Action::unregister_desktop) {
        done = desktop::unregister_desktop(*where);
    } else {
        // The path the program was started from: the bundle's, which an
        // update swaps in place, so the entry outlives updates.
        auto exe = os::startup_executable();
        if (!exe) {
            std::cerr << "cannot tell where this program is\n";
            finish(desktop::failure_status);
        }
        const std::string name = record.product_name.empty() ? package.name : record.product_name;
        auto entry = desktop::desktop_entry_text(desktop::DesktopEntryFields{
            .identifier = record.identifier,
            .name = name,
            .comment = desktop::comment_from_description(package.description, name),
            .executable = *exe,
            .url_schemes = {std::string(window::link_scheme)},
        });
        if (!entry) {
            std::cerr << entry.error() << "\n";
            finish(desktop::failure_status);
        }
        desktop::Registration registration{
            record.identifier, std::move(*entry), {}, options.replace_edited};
        for (const config::AppIcon& icon : config::app_icons())
            registration.icons.push_back(
                {icon.size,
                 std::string(reinterpret_cast<const char*>(icon.png.data()), icon.png.size())});
        done = desktop::register_desktop(*where, registration);
    }
    if (!done) {
        std::cerr << done.error() << "\n";
        finish(desktop::failure_status);
    }
    print_report(*done);
    finish(0);
}

}  // namespace

void answer_desktop_options() {
    const auto& args = shell::command_line();
    const std::string_view window_switches[] = {window::dev_switch, os::successor_switch};
    desktop::Options options = desktop::read_options(args, window_switches);
    if (options.action == desktop::Action::run) return;
    // The compiled-in record and package information; a broken one is
    // reported by the ordinary start, but a usage error still ends here.
    auto record = config::parse_record(config::embedded_record());
    auto package = config::parse_package_info(config::embedded_package());
    std::string name = "Tovi";
    if (record && package)
        name = record->product_name.empty() ? package->name : record->product_name;
    const std::string program =
        args.empty()
            ? "tovi"
            : replace_invalid_utf8(std::filesystem::path(args.front()).filename().string());
    if (options.action == desktop::Action::usage_error) {
        std::cerr << program << ": " << options.error << "\n\n"
                  << desktop::usage_text(program, name);
        finish(desktop::usage_error_status);
    }
    if (!record || !package) return;
    switch (options.action) {
        case desktop::Action::help:
            std::cout << desktop::usage_text(program, name);
            finish(0);
        case desktop::Action::version:
            std::cout << name << " " << package->version << "\n";
            finish(0);
        case desktop::Action::update_status:
            std::cout << update_status_text(*record, *package);
            finish(0);
        default:
            register_or_unregister(options, *record, *package);
    }
}

std::vector<std::span<const std::uint8_t>> icon_pngs() {
    std::vector<std::span<const std::uint8_t>> pngs;
    for (const config::AppIcon& icon : config::app_icons()) pngs.push_back(icon.png);
    return pngs;
}

}  // namespace tovi::app
