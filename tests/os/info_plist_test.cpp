// Reading CFBundleExecutable out of Info.plist files, and where a bundle is.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "os/info_plist.h"
#include "os/relaunch.h"

namespace fs = std::filesystem;
using namespace tovi::os;

namespace {

std::string plist(const std::string& dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dict_body + "</dict>\n</plist>\n";
}

}  // namespace

TEST(InfoPlist, TakesTheTextValueOfCFBundleExecutable) {
    struct Case {
        const char* what;
        std::string content;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"usual",
         plist("  <key>CFBundleName</key>\n  <string>Tovi</string>\n"
               "  <key>CFBundleExecutable</key>\n  <string>tovi-bin</string>\n"),
         "tovi-bin"},
        {"entities decoded",
         plist("<key>CFBundleExecutable</key><string>A&amp;B &#x263A;</string>"),
         "A&B \xE2\x98\xBA"},
        {"key after a nested dict and array",
         plist(
             "<key>Types</key><array><dict><key>CFBundleExecutable</key><string>no</string></dict>"
             "</array><key>CFBundleExecutable</key><string>yes</string>"),
         "yes"},
        {"a comment between key and value",
         plist("<key>CFBundleExecutable</key><!-- x --><string>Tovi</string>"), "Tovi"},
        {"missing key", plist("<key>CFBundleName</key><string>Tovi</string>"), std::nullopt},
        {"value not a string", plist("<key>CFBundleExecutable</key><integer>3</integer>"),
         std::nullopt},
        {"empty string", plist("<key>CFBundleExecutable</key><string></string>"), std::nullopt},
        {"a path, not a name", plist("<key>CFBundleExecutable</key><string>../../bin/sh</string>"),
         std::nullopt},
        {"not XML", "CFBundleExecutable = Tovi;", std::nullopt},
        {"binary plist", std::string("bplist00\xD1\x01\x02", 11), std::nullopt},
        {"truncated", plist("<key>CFBundleExecutable</key><string>Tovi</string>").substr(0, 200),
         std::nullopt},
        {"root is not plist", "<dict><key>CFBundleExecutable</key><string>x</string></dict>",
         std::nullopt},
        {"external entity is not loaded",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"/etc/hostname\">]>"
         "<plist><dict><key>CFBundleExecutable</key><string>&e;</string></dict></plist>",
         std::nullopt},
    };
    std::string templ = (fs::temp_directory_path() / "tovi-plist-XXXXXX").string();
    fs::path dir = ::mkdtemp(templ.data());
    for (const auto& c : cases) {
        fs::path file = dir / "Info.plist";
        std::ofstream(file, std::ios::binary) << c.content;
        EXPECT_EQ(bundle_executable_name(file), c.name) << c.what;
    }
    EXPECT_EQ(bundle_executable_name(dir / "absent.plist"), std::nullopt);
    // Something else at its place ends the relaunch's look at once.
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0600), 0);
    EXPECT_EQ(bundle_executable_name(dir / "fifo.plist"), std::nullopt);
    fs::create_directory(dir / "folder.plist");
    EXPECT_EQ(bundle_executable_name(dir / "folder.plist"), std::nullopt);
    fs::remove_all(dir);
}

TEST(EnclosingAppBundle, OnlyForContentsMacOS) {
    struct Case {
        fs::path exe;
        std::optional<fs::path> bundle;
    } cases[] = {
        {"/Applications/Tovi.app/Contents/MacOS/Tovi", fs::path("/Applications/Tovi.app")},
        {"/x/Any Name/Contents/MacOS/tovi", fs::path("/x/Any Name")},
        {"/opt/tovi/tovi", std::nullopt},
        {"/x/Tovi.app/Contents/Resources/tovi", std::nullopt},
        {"/x/Tovi.app/contents/macos/tovi", std::nullopt},
        {"/Contents/MacOS/tovi", std::nullopt},
        {"tovi", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(enclosing_app_bundle(c.exe), c.bundle) << c.exe;
}
