#include <gtest/gtest.h>

#include <set>
#include <string>

#include "downloads/download_name.h"

namespace tovi::downloads {
namespace {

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
        // Names that would show as something else.
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"a\u2066b\u2069\u200F.txt", "a_b__.txt"},
        {"c1\u0085control", "c1_control"},
        {"bad\xff\xfe.txt", "bad\uFFFD\uFFFD.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadName, OverlongNamesKeepTheirExtensionAndWholeCharacters) {
    // 300 bytes of two-byte characters: the cut must not split one.
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "\u00e9";
    const std::string name = safe_file_name(stem + ".pdf");
    EXPECT_LE(name.size(), max_name_bytes);
    EXPECT_TRUE(name.ends_with("\u00e9.pdf")) << name;
    // Numbering, and WebKit's working name beside it, still fit in a file name.
    EXPECT_LE(numbered_file_name(name, 4294967295u).size() + std::string(".wkdownload").size(),
              255u);
    // An "extension" too long to be one is cut with the rest.
    EXPECT_EQ(safe_file_name(std::string(300, 'x')), std::string(max_name_bytes, 'x'));
    EXPECT_EQ(safe_file_name("a." + std::string(300, 'x')).size(), max_name_bytes);
}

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
    std::set<std::filesystem::path> taken{"/d/file.txt", "/d/file (1).txt", "/d/file (3).txt"};
    auto is_taken = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
    EXPECT_EQ(unique_destination("/d", "file.txt", is_taken), "/d/file (2).txt");
    EXPECT_EQ(unique_destination("/d", "other.txt", is_taken), "/d/other.txt");
    EXPECT_EQ(unique_destination("/d", "../file.txt", is_taken), "/d/file (2).txt");
}

// WebKit writes into "<name>.wkdownload" and, finding a file there, moves
// it aside as "<name>.wkdownload~": a name whose working name is taken is
// taken too. A name that is itself a working name is an ordinary name.
TEST(DownloadName, KeepsWebKitsWorkingNameFree) {
    struct Case {
        std::set<std::filesystem::path> taken;
        const char* suggested;
        const char* chosen;
    } cases[] = {
        {{"/d/report.pdf.wkdownload"}, "report.pdf", "/d/report (1).pdf"},
        {{"/d/report.pdf", "/d/report (1).pdf.wkdownload"}, "report.pdf", "/d/report (2).pdf"},
        {{"/d/report.pdf.wkdownload"}, "report.pdf.wkdownload", "/d/report.pdf (1).wkdownload"},
        {{"/d/report.pdf"}, "report.pdf.wkdownload", "/d/report.pdf.wkdownload"},
        {{"/d/a.wkdownload.wkdownload"}, "a.wkdownload", "/d/a (1).wkdownload"},
    };
    for (const auto& c : cases) {
        auto is_taken = [&](const std::filesystem::path& p) { return c.taken.count(p) > 0; };
        EXPECT_EQ(unique_destination("/d", c.suggested, is_taken), c.chosen) << c.suggested;
    }
    EXPECT_EQ(working_name("/d/report (1).pdf"), "/d/report (1).pdf.wkdownload");
}

}  // namespace
}  // namespace tovi::downloads
