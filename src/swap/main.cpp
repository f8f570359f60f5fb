// tovi-swap install BUNDLE PACKAGE SIGNATURE VERSION TARGET
// tovi-swap watch TRIAL_FOLDER -- PROGRAM ARGS...
//
// `watch` is the update trial's watchdog (updates/trial/watchdog.h): run by
// the user from the previous bundle kept in the trial folder, it starts the
// new version and puts the previous one back if the new one cannot start.
//
// `install` is the administrator's half of an update: pkexec runs the copy of this
// program inside the installed bundle when the bundle lies in a folder the
// user may not write. It trusts nothing from the user but the paths of the
// package and its signature: the key, the app's identity and the rules are
// compiled in, the package is verified after it was read into memory, and
// the new bundle is unpacked into a folder only root can write.
//
// Prints "installed", or "error: MESSAGE" and exits 1.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/embedded.h"
#include "config/record.h"
#include "updates/install/privileged_install.h"
#include "updates/release/settings.h"
#include "updates/trial/watchdog.h"

namespace {

int fail(const std::string& message) {
    std::printf("error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tovi;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (updates::WatchdogRequest watch; updates::parse_watchdog_arguments(args, watch))
        return updates::watch_trial(watch.trial_folder, watch.program, watch.args);

    auto request = updates::parse_privileged_request(args);
    if (!request) return fail(request.error().message);

    auto record = config::parse_record(config::embedded_record());
    if (!record) return fail("the compiled-in configuration is invalid: " + record.error());
    auto settings = updates::parse_updater_settings(record->document);
    if (!settings)
        return fail("the compiled-in updater settings are invalid: " + settings.error().message);

    // Files we create are root's and, with this mask, writable by nobody
    // else. The working folders go to the system's temporary folder (sticky,
    // so the user cannot move them about) or beside the bundle, never to a
    // folder the caller names: pkexec clears the environment, and a stand-in
    // that does not must not hand us the user's own TMPDIR.
    ::umask(022);
    ::unsetenv("TMPDIR");
    auto installed = updates::install_as_administrator(
        *request, {record->identifier, settings->verification, settings->allow_downgrades});
    if (!installed) return fail(installed.error().message);
    std::puts("installed");
    return 0;
}
