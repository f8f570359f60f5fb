/*
 * Builds the shell and AppleScript text for the macOS bundle swap, and separately runs a program
 * through pkexec. osascript_swap_command quotes the osascript path and the JXA swapper, and
 * swap_command wraps that swapper in a case statement over its answer, quoting every path with
 * shell_quote. administrator_applescript then wraps the finished command in a do shell script
 * literal, giving two layers of quoting. run_as_administrator stands apart: it finds pkexec, runs
 * the program through run_and_capture and turns any failure into a short message.
 */
#include "os/privileged_swap.h"

#include "base/utf8.h"
#include "os/process.h"

namespace tovi::os {
namespace {

// Accepts only non-empty ASCII letters, digits and / . _ -, none of which the shell treats
// specially, so the word can go into a command unquoted; /usr/bin/osascript passes, while a path
// with a space does not.
bool plain_shell_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

const std::string_view swap_jxa_script =
    "function run(argv) {\n"
    "  ObjC.import(\"stdio\");\n"
    "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
    "}";

// Inside single quotes the shell takes every byte literally, so only the quote itself needs care:
// it is closed, escaped and reopened, turning it's into 'it'\''s'.
std::string shell_quote(std::string_view text, InvalidUtf8 mode) {
    std::string body =
        mode == InvalidUtf8::replace ? replace_invalid_utf8(text) : std::string(text);
    std::string out = "'";
    for (char c : body) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// The swapper's stderr is discarded and $(...) captures only its stdout, so nothing but the exact
// word swapped or failed selects a branch; empty or other output takes exit 1.
std::string swap_command(std::string_view swapper, const SwapPaths& paths, InvalidUtf8 mode) {
    const std::string u = shell_quote(paths.unpacked.native(), mode);
    const std::string a = shell_quote(paths.bundle.native(), mode);
    const std::string b = shell_quote(paths.backup.native(), mode);
    std::string cmd;
    cmd += "case \"$(";
    cmd += swapper;
    // In the failed branch the && chain stops early, so rm -rf of the backup runs only after both
    // moves succeed; if moving U to A fails, B is moved back and the command exits 1 without
    // deleting anything.
    cmd += " " + u + " " + a + " 2>/dev/null)\" in swapped) rm -rf " + u + ";; failed) mv -f " + a +
           " " + b + " && { mv -f " + u + " " + a + " || { mv -f " + b + " " + a +
           "; exit 1; }; } && rm -rf " + b + ";; *) exit 1;; esac";
    return cmd;
}

std::string osascript_swap_command(const SwapPaths& paths, const std::filesystem::path& osascript) {
    // The default program path is written bare, as the command has always
    // read; another path (a stand-in) is quoted only if it needs to be.
    std::string program = plain_shell_word(osascript.native())
                              ? osascript.native()
                              : shell_quote(osascript.native(), InvalidUtf8::replace);
    // The script is quoted as one shell word after -e, and osascript passes the two paths that
    // follow it to run as argv.
    std::string swapper =
        program + " -l JavaScript -e " + shell_quote(swap_jxa_script, InvalidUtf8::replace);
    return swap_command(swapper, paths, InvalidUtf8::replace);
}

// Only backslash and double quote are escaped, each with a backslash, so a"b becomes "a\"b"; all
// other bytes, newlines included, pass unchanged.
std::string applescript_string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

std::string administrator_applescript(std::string_view shell_command) {
    return "do shell script " + applescript_string_literal(shell_command) +
           " with administrator privileges";
}

Expected<void, std::string> run_as_administrator(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) {
    auto pkexec = find_program("pkexec");
    if (!pkexec) return unexpected(std::string("pkexec not found on PATH"));
    // pkexec takes the program path as its first argument, followed by the program's own
    // arguments.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_and_capture(*pkexec, argv);
    if (!run) return unexpected(run.error().message);
    if (!run->status.success()) {
        // pkexec answers 126 when the dialog was dismissed or authorization
        // refused, 127 when it could not authenticate.
        if (run->status.exited && (run->status.code == 126 || run->status.code == 127))
            return unexpected(std::string("authentication was cancelled or refused"));
        // Only the last non-empty line of output is kept: trailing newlines are trimmed,
        // everything up to the last remaining newline is dropped, and the rest is cut to 300
        // bytes; "step 1\nerror: disk full\n\n" gives "error: disk full".
        std::string_view out = run->output;
        while (!out.empty() && out.back() == '\n') out.remove_suffix(1);
        if (auto nl = out.rfind('\n'); nl != std::string_view::npos) out.remove_prefix(nl + 1);
        if (out.size() > 300) out = out.substr(0, 300);
        return unexpected("the privileged program failed" +
                          (out.empty() ? std::string() : ": " + replace_invalid_utf8(out)));
    }
    return {};
}

}  // namespace tovi::os
