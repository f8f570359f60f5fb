// The bundle manifest decides which folders an update may replace and
// which packages it may install.

#include "updates/install/bundle_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tovi::updates {
namespace {

namespace fs = std::filesystem;
using tovi::testing::TempDir;
using tovi::testing::write_file;

// The identifier every test passes as this app's own; a manifest carrying any other identifier
// counts as another app.
constexpr const char* kId = "ai.tovi.desktop";

// Builds the manifest text by plain concatenation with no JSON escaping, so each argument lands in
// the file exactly as given. The default target equals the key the package-bundle cases pass as
// "linux-x86_64-app".
std::string manifest(const std::string& identifier, const std::string& version,
                     const std::string& target = "linux-x86_64-app") {
    return R"({"identifier":")" + identifier + R"(","version":")" + version + R"(","target":")" +
           target + R"("})";
}

// Folds a result into one string, "<ok>" on success or the error message otherwise. Tests can then
// compare for success and search the message with find in the same way.
std::string error_of(const UpdateResult<void>& r) {
    return r ? std::string("<ok>") : r.error().message;
}

// Each case writes tovi-bundle.json into its own temporary folder, or skips writing it, and checks
// only whether reading succeeds. Extra members are tolerated. A wrong member type, an empty
// identifier or a missing target are refused. The "too large" case is a valid object followed by
// 20000 spaces, so the limit applies to the file's size, not to what it parses to.
TEST(BundleManifest, ReadsOnlyASmallRegularJsonObjectWithTheThreeTexts) {
    struct Case {
        const char* name;
        std::string content;  // empty: no file at all
        bool ok;
    };
    const Case cases[] = {
        {"complete", manifest(kId, "0.9.0"), true},
        {"extra members are for later",
         R"({"identifier":"ai.tovi.desktop","version":"1.0.0","target":"t","x":1})", true},
        {"missing file", "", false},
        {"not JSON", "identifier=ai.tovi.desktop", false},
        {"an array", "[]", false},
        {"version a number", R"({"identifier":"a","version":1,"target":"t"})", false},
        {"empty identifier", R"({"identifier":"","version":"1.0.0","target":"t"})", false},
        {"no target", R"({"identifier":"a","version":"1.0.0"})", false},
        {"too large", manifest(kId, "0.9.0") + std::string(20000, ' '), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // An empty content stands for "no file", so this table cannot express an existing but
        // empty file.
        if (!c.content.empty()) write_file(dir.path() / "tovi-bundle.json", c.content);
        EXPECT_EQ(read_bundle_manifest(dir.path()).has_value(), c.ok);
    }
}

// A symbolic link to a valid manifest, a folder, and a FIFO each sit under the manifest's name,
// and every one must be refused. The link case shows that the valid target is not followed. For
// the FIFO, the call returning at all shows it does not wait for a writer, and the message names
// the file type.
TEST(BundleManifest, IsNotReadThroughASymbolicLinkOrFromAFolder) {
    TempDir dir;
    write_file(dir.path() / "elsewhere.json", manifest(kId, "0.9.0"));
    fs::create_directories(dir.path() / "a");
    fs::create_symlink(dir.path() / "elsewhere.json", dir.path() / "a" / "tovi-bundle.json");
    EXPECT_FALSE(read_bundle_manifest(dir.path() / "a"));
    fs::create_directories(dir.path() / "b" / "tovi-bundle.json");
    EXPECT_FALSE(read_bundle_manifest(dir.path() / "b"));
    fs::create_directories(dir.path() / "c");
    // ASSERT because the FIFO checks below depend on it existing.
    ASSERT_EQ(::mkfifo((dir.path() / "c" / "tovi-bundle.json").c_str(), 0600), 0);
    auto fifo = read_bundle_manifest(dir.path() / "c");
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().message.find("is a FIFO"), std::string::npos) << fifo.error().message;
}

// Three folders are checked. A plain bin folder with no manifest must be refused with an error
// naming its path. A folder whose manifest names another app must be refused with an error quoting
// that identifier. Only the folder whose manifest carries kId passes.
TEST(UpdatableInstall, OnlyAFolderThatSaysItIsThisApp) {
    TempDir dir;
    // ~/bin with a copied tovi and the user's other programs.
    fs::path bin = dir.path() / "bin";
    write_file(bin / "tovi", "program");
    write_file(bin / "other-tool", "keep me");
    std::string error = error_of(check_updatable_install(bin, kId));
    EXPECT_NE(error.find(bin.string()), std::string::npos) << error;
    EXPECT_NE(error.find("not an updatable install"), std::string::npos) << error;

    fs::path other = dir.path() / "Other";
    write_file(other / "tovi-bundle.json", manifest("com.example.other", "1.0.0"));
    error = error_of(check_updatable_install(other, kId));
    EXPECT_NE(error.find("com.example.other"), std::string::npos) << error;

    fs::path ours = dir.path() / "Tovi";
    write_file(ours / "tovi-bundle.json", manifest(kId, "0.8.0"));
    EXPECT_EQ(error_of(check_updatable_install(ours, kId)), "<ok>");
}

// "/usr/local/lib/tovi" is not counted as a system path although it lies below "/usr".
// "/usrlocal/tovi" shows that a shared string prefix with "/usr" is not enough.
TEST(UpdatableInstall, TheSystemsPackagePathsBelongToThePackageManager) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr", true},
        {"/usr/lib/tovi", true},
        {"/usr/share/../lib/tovi", true},
        {"/snap/tovi/12", true},
        {"/nix/store/abc-tovi", true},
        {"/usr/local/lib/tovi", false},
        {"/usrlocal/tovi", false},
        {"/opt/Tovi", false},
        {"/home/ann/.local/share/Tovi", false},
    };
    for (auto [path, system] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(under_system_package_path(path), system);
    }
}

// Each case writes a manifest and checks it against the announced version and target key. A
// leading v is ignored, so "v0.9.0" matches "0.9.0". Build metadata is compared as written, so
// "0.9.0" is refused for "0.9.0+build.2". The arch-only key "linux-x86_64" accepts a manifest
// built for "linux-x86_64-app". The target must match whole, so "linux-x86_64-appx" is refused.
TEST(PackageBundle, MustBeTheAnnouncedReleaseOfThisApp) {
    struct Case {
        const char* name;
        std::string content;
        const char* version;
        const char* key;
        const char* error;  // part of the message; nullptr: accepted
    };
    const Case cases[] = {
        {"the announced version", manifest(kId, "0.9.0"), "0.9.0", "linux-x86_64-app", nullptr},
        {"a leading v on either side", manifest(kId, "v0.9.0"), "0.9.0", "linux-x86_64-app",
         nullptr},
        {"the arch-only key selects the bundle type", manifest(kId, "0.9.0"), "0.9.0",
         "linux-x86_64", nullptr},
        {"an older program under a newer version", manifest(kId, "0.8.0"), "0.9.0",
         "linux-x86_64-app", "holds version \"0.8.0\""},
        {"build metadata differs", manifest(kId, "0.9.0"), "0.9.0+build.2", "linux-x86_64-app",
         "announced \"0.9.0+build.2\""},
        {"another app", manifest("com.example.other", "0.9.0"), "0.9.0", "linux-x86_64-app",
         "another app"},
        {"another architecture", manifest(kId, "0.9.0", "linux-aarch64-app"), "0.9.0",
         "linux-x86_64-app", "built for \"linux-aarch64-app\""},
        {"a key that is only a prefix", manifest(kId, "0.9.0", "linux-x86_64-appx"), "0.9.0",
         "linux-x86_64-app", "built for"},
        {"no manifest", "", "0.9.0", "linux-x86_64-app", "no valid tovi-bundle.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.content.empty()) write_file(dir.path() / "tovi-bundle.json", c.content);
        std::string error = error_of(check_package_bundle(dir.path(), kId, c.version, c.key));
        // A null error field means the bundle must be accepted; otherwise the message must contain
        // that fragment.
        if (!c.error)
            EXPECT_EQ(error, "<ok>");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The identifier is 5000 'A's followed by a terminal escape sequence. The refusal that quotes it
// must stay under 200 bytes and carry no ESC byte, so a manifest cannot flood the message or drive
// the terminal that shows it.
TEST(PackageBundle, HostileTextInTheManifestIsQuotedShortAndPrintable) {
    TempDir dir;
    std::string hostile = std::string(5000, 'A') + "\x1b[2J";
    write_file(dir.path() / "tovi-bundle.json", manifest(hostile, "0.9.0"));
    std::string error =
        error_of(check_package_bundle(dir.path(), kId, "0.9.0", "linux-x86_64-app"));
    EXPECT_LT(error.size(), 200u) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tovi::updates
