#pragma once
// Running with an administrator's consent. On macOS the swap itself is the
// privileged step: one shell command, an atomic exchange by a small swapper
// and a move with a way back when the exchange is refused, run through
// AppleScript. Here pkexec runs our own helper, which installs the package
// itself (see updates/install/privileged_install.h).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace tovi::os {

// The three paths of one attempt: the unpacked new bundle, the bundle path it
// replaces and where the previous bundle goes if the exchange is refused.
struct SwapPaths {
    std::filesystem::path unpacked;
    std::filesystem::path bundle;
    std::filesystem::path backup;
};

enum class InvalidUtf8 {
    replace,   // byte sequences that are not UTF-8 become U+FFFD
    preserve,  // bytes pass unchanged (file names here are bytes, not text)
};

// Single-quoted for the POSIX shell; a ' inside becomes '\''.
std::string shell_quote(std::string_view text, InvalidUtf8 mode);

// The JavaScript for Automation program that swaps argv[0] and argv[1] and
// prints "swapped" or "failed".
extern const std::string_view swap_jxa_script;

// The one-line command: run `swapper U A`, which must print "swapped" or
// "failed"; after "swapped" delete U (now the previous bundle); after
// "failed" move A to B, U to A (B back to A if that fails) and delete B; on
// any other answer exit 1. `swapper` is shell text, already quoted.
std::string swap_command(std::string_view swapper, const SwapPaths& paths, InvalidUtf8 mode);

// The macOS command, with osascript running swap_jxa_script as the swapper.
std::string osascript_swap_command(const SwapPaths& paths,
                                   const std::filesystem::path& osascript = "/usr/bin/osascript");

// An AppleScript string literal holding `text`.
std::string applescript_string_literal(std::string_view text);

// "do shell script <literal> with administrator privileges".
std::string administrator_applescript(std::string_view shell_command);

// Runs `program args...` through pkexec (found on PATH), which asks for an
// administrator's password. Fails with a text when pkexec is missing, the
// authentication is cancelled or refused, or the program fails (its last
// line of output, if any, is in the text).
Expected<void, std::string> run_as_administrator(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args);

}  // namespace tovi::os
