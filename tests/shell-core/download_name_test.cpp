/*
 * Tests for naming downloaded files. safe_file_name reduces a page's suggestion to one file name,
 * numbered_file_name inserts " (n)" before the extension, and unique_destination uses both to pick
 * the first free path in a folder, as judged by a caller-supplied predicate.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/download_name.h"

namespace tovi::shell {
namespace {

// Any directory part is dropped. Names that are empty or made only of dots become "download",
// trailing dots and spaces are trimmed, a tab becomes '_', and non-ASCII text is kept.
TEST(DownloadName, SuggestionsBecomeOneSafeName) {
    struct Case {
        const char* suggested;
        const char* expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"dir\\evil.exe", "evil.exe"},
        {"", "download"},
        {"..", "download"},
        {"...", "download"},
        {"name. ", "name"},
        {"tab\there", "tab_here"},
        {"Zürich Bericht.txt", "Zürich Bericht.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
}

// n = 0 leaves the name unchanged. A leading dot does not start an extension, ".tar.gz" is kept
// whole, and otherwise the number goes before the last dot, as in "a.b (1).c".
TEST(DownloadName, NumberGoesBeforeTheExtension) {
    struct Case {
        const char* name;
        unsigned n;
        const char* expected;
    } cases[] = {
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 12, "report (12).pdf"},
        {"README", 2, "README (2)"},
        {".profile", 1, ".profile (1)"},
        {"backup.tar.gz", 1, "backup (1).tar.gz"},
        {"a.b.c", 1, "a.b (1).c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

TEST(DownloadName, SkipsEveryTakenName) {
    // Numbers 0, 1 and 3 are taken, so the first free name is "file (2).txt". Another name is used
    // as it is.
    std::set<std::filesystem::path> taken{"/d/file.txt", "/d/file (1).txt", "/d/file (3).txt"};
    auto is_taken = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
    EXPECT_EQ(unique_destination("/d", "file.txt", is_taken), "/d/file (2).txt");
    EXPECT_EQ(unique_destination("/d", "other.txt", is_taken), "/d/other.txt");
    // The suggestion is made safe before the folder is searched, so "../file.txt" cannot leave /d
    // and gets the same number.
    EXPECT_EQ(unique_destination("/d", "../file.txt", is_taken), "/d/file (2).txt");
}

}  // namespace
}  // namespace tovi::shell
