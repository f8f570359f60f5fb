// The administrator command: its exact text and the quoting of every path
// into it.

#include <gtest/gtest.h>

#include "os/privileged_swap.h"

namespace fs = std::filesystem;
using namespace tovi::os;

// Each input is quoted in both InvalidUtf8 modes, and every result must be a single shell word in
// single quotes; a ' inside becomes '\'' (close the quote, add an escaped quote, reopen), so it's
// becomes 'it'\''s'.
TEST(ShellQuote, QuotesEveryByteAndRepairsInvalidUtf8WhenAsked) {
    struct Case {
        std::string in;
        std::string replaced;   // InvalidUtf8::replace
        std::string preserved;  // InvalidUtf8::preserve
    };
    // Where replace mode writes this three-byte sequence, preserve mode keeps the original bytes
    // unchanged.
    const std::string fffd = "\xEF\xBF\xBD";
    // By these rows, a truncated sequence collapses into one replacement, while each byte of an
    // overlong, surrogate or out-of-range sequence gets its own.
    const Case cases[] = {
        {"plain", "'plain'", "'plain'"},
        {"", "''", "''"},
        {"it's", "'it'\\''s'", "'it'\\''s'"},
        {"''", "''\\'''\\'''", "''\\'''\\'''"},
        {"a \"b\" \\c $HOME `x`", "'a \"b\" \\c $HOME `x`'", "'a \"b\" \\c $HOME `x`'"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "'caf\xC3\xA9 \xF0\x9F\x98\x80'",
         "'caf\xC3\xA9 \xF0\x9F\x98\x80'"},
        {"a\xFFz", "'a" + fffd + "z'", "'a\xFFz'"},
        {"end\xC3", "'end" + fffd + "'", "'end\xC3'"},        // truncated 2-byte
        {"\xE2\x82z", "'" + fffd + "z'", "'\xE2\x82z'"},      // truncated 3-byte: one
        {"\xC0\xAF", "'" + fffd + fffd + "'", "'\xC0\xAF'"},  // overlong
        {"\xED\xA0\x80", "'" + fffd + fffd + fffd + "'", "'\xED\xA0\x80'"},  // surrogate
        {"\xF4\x90\x80\x80", "'" + fffd + fffd + fffd + fffd + "'", "'\xF4\x90\x80\x80'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_quote(c.in, InvalidUtf8::replace), c.replaced) << c.in;
        EXPECT_EQ(shell_quote(c.in, InvalidUtf8::preserve), c.preserved) << c.in;
    }
}

TEST(AdministratorCommand, IsTheOneLineCaseCommandAroundTheJxaSwap) {
    const std::string script =
        "function run(argv) {\n"
        "  ObjC.import(\"stdio\");\n"
        "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
        "}";
    EXPECT_EQ(swap_jxa_script, script);
    SwapPaths paths{"/tmp/u", "/Applications/Tovi.app", "/tmp/b/current_app"};
    // The shell branches on what osascript prints. After swapped, the old bundle sits at the
    // unpack path and is removed. After failed, the bundle moves to the backup and the unpacked
    // folder moves in; if that second move fails, the backup is moved back and the command exits
    // 1. The backup is removed only after both moves succeed, and any other answer exits 1.
    const std::string expected =
        "case \"$(/usr/bin/osascript -l JavaScript -e '" + script +
        "' '/tmp/u' '/Applications/Tovi.app' 2>/dev/null)\" in swapped) rm -rf '/tmp/u';; "
        "failed) mv -f '/Applications/Tovi.app' '/tmp/b/current_app' && { mv -f '/tmp/u' "
        "'/Applications/Tovi.app' || { mv -f '/tmp/b/current_app' '/Applications/Tovi.app'; "
        "exit 1; }; } && rm -rf '/tmp/b/current_app';; *) exit 1;; esac";
    EXPECT_EQ(osascript_swap_command(paths), expected);

    // A bundle path with both kinds of quotes and invalid UTF-8.
    SwapPaths odd{"/tmp/u", "/Apps/Bob's \"Tovi\".app\xFF", "/tmp/b/current_app"};
    std::string cmd = osascript_swap_command(odd);
    // The single quote is split out as '\'', the double quotes stay literal inside the single
    // quotes, and the stray byte becomes the replacement sequence.
    EXPECT_NE(cmd.find("'/Apps/Bob'\\''s \"Tovi\".app\xEF\xBF\xBD'"), std::string::npos);
    EXPECT_EQ(cmd.find('\xFF'), std::string::npos);
}

TEST(AdministratorCommand, AppleScriptStringLiteral) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},   {"a\\b", "\"a\\\\b\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\\\"", "\"\\\\\\\"\""},  // backslashes doubled before quotes are escaped
        {"it's", "\"it's\""},
    };
    // Backslashes are doubled before quotes are escaped, so \" becomes \\\" and the backslash
    // added for the quote is not doubled again.
    for (const auto& c : cases) EXPECT_EQ(applescript_string_literal(c.in), c.out) << c.in;
    EXPECT_EQ(administrator_applescript("echo \"x\""),
              "do shell script \"echo \\\"x\\\"\" with administrator privileges");
}
