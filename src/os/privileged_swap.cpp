#include "os/privileged_swap.h"

#include "os/process.h"

namespace tovi::os {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// Replaces each maximal invalid subpart by one U+FFFD, as UTF-8 decoders do.
std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t len = utf8_sequence_length(s, i)) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // Skip the lead byte and the continuation bytes that still fit a
        // well-formed prefix, so a truncated sequence costs one U+FFFD.
        unsigned char b0 = static_cast<unsigned char>(s[i]);
        std::size_t want = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                           : b0 >= 0xE0 && b0 <= 0xEF ? 3
                           : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                      : 1;
        std::size_t k = 1;
        while (k < want && i + k < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            unsigned char lo = 0x80, hi = 0xBF;
            if (k == 1 && b0 == 0xE0) lo = 0xA0;
            if (k == 1 && b0 == 0xED) hi = 0x9F;
            if (k == 1 && b0 == 0xF0) lo = 0x90;
            if (k == 1 && b0 == 0xF4) hi = 0x8F;
            if (c < lo || c > hi) break;
            ++k;
        }
        i += k;
    }
    return out;
}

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

std::string shell_quote(std::string_view text, InvalidUtf8 mode) {
    std::string body = mode == InvalidUtf8::replace ? to_valid_utf8(text) : std::string(text);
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

std::string swap_command(std::string_view swapper, const SwapPaths& paths, InvalidUtf8 mode) {
    const std::string u = shell_quote(paths.unpacked.native(), mode);
    const std::string a = shell_quote(paths.bundle.native(), mode);
    const std::string b = shell_quote(paths.backup.native(), mode);
    std::string cmd;
    cmd += "case \"$(";
    cmd += swapper;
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
    std::string swapper =
        program + " -l JavaScript -e " + shell_quote(swap_jxa_script, InvalidUtf8::replace);
    return swap_command(swapper, paths, InvalidUtf8::replace);
}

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

std::string helper_swap_command(const std::filesystem::path& helper, const SwapPaths& paths) {
    return swap_command(shell_quote(helper.native(), InvalidUtf8::preserve), paths,
                        InvalidUtf8::preserve);
}

Expected<void, std::string> run_as_administrator(const std::string& shell_command) {
    auto pkexec = find_program("pkexec");
    if (!pkexec) return unexpected(std::string("pkexec not found on PATH"));
    auto status = run_and_wait(*pkexec, {"/bin/sh", "-c", shell_command});
    if (!status) return unexpected(status.error().message);
    if (!status->success()) {
        // pkexec answers 126 when the dialog was dismissed or authorization
        // refused, 127 when it could not authenticate.
        if (status->exited && (status->code == 126 || status->code == 127))
            return unexpected(std::string("authentication was cancelled or refused"));
        return unexpected(std::string("the privileged command failed"));
    }
    return {};
}

}  // namespace tovi::os
