/*
 * Reports an exception that a guarded callback threw. guarded_function_name cuts the bare function
 * name out of the guard's __PRETTY_FUNCTION__, and report_callback_failure, called from the
 * guard's catch block, rethrows to read the message.
 */
#include "shell/callback_guard.h"

#include <cstdio>
#include <exception>
#include <typeinfo>

namespace tovi::shell {

std::string_view guarded_function_name(std::string_view signature) noexcept {
    // GCC writes "R (* Fn)(Args ...) = ns::name;", clang "Fn = &ns::name,".
    for (std::string_view marker : {"Fn)(Args ...) = ", "Fn = "}) {
        const auto start = signature.find(marker);
        if (start == std::string_view::npos) continue;
        std::string_view name = signature.substr(start + marker.size());
        // The name ends at ';', ',' or ']', because with clang more template arguments follow it.
        name = name.substr(0, name.find_first_of(";,]"));
        if (!name.empty() && name.front() == '&') name.remove_prefix(1);
        if (const auto colons = name.rfind("::"); colons != std::string_view::npos)
            name.remove_prefix(colons + 2);
        if (!name.empty()) return name;
    }
    return signature;
}

void report_callback_failure(std::string_view signature) noexcept {
    const std::string_view name = guarded_function_name(signature);
    const char* what = "an exception that is not a std::exception";
    try {
        // This rethrows the exception being handled, so calling this outside a catch handler would
        // end the process.
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "%.*s failed: %s; carrying on\n", static_cast<int>(name.size()),
                 name.data(), what);
    std::fflush(stderr);
}

}  // namespace tovi::shell
