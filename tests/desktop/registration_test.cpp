// Registration into a temporary data folder: what it writes, that it never
// overwrites a file it did not write, and that unregistering takes back
// exactly what it wrote, down to the folders, and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "desktop/registration.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tovi::desktop {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every test registers this identifier. It names the entry file, the icon files and the folder
// that holds the record.
constexpr const char* id = "ai.tovi.desktop";

// Every path under `root`, with the content of files ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to root, so snapshots of the same tree compare equal. The iterator
    // leaves out root itself, so an empty map means an empty root.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto relative = fs::relative(entry.path(), root).string();
        tree[relative] = entry.is_directory() ? "/" : read_file(entry.path());
    }
    return tree;
}

Locations user_locations(const fs::path& data_home) {
    // The lookup returns data_home for XDG_DATA_HOME and nothing for any other name, HOME
    // included, so the locations depend on data_home alone.
    auto where = registration_locations(Scope::user, id, [&](const char* name) {
        return std::string(name) == "XDG_DATA_HOME" ? std::optional<std::string>(data_home.string())
                                                    : std::nullopt;
    });
    EXPECT_TRUE(where) << where.error();
    return *where;
}

Registration registration(const std::string& entry = "[Desktop Entry]\nName=Tovi\n",
                          std::vector<int> sizes = {32, 48, 512}) {
    // Each icon's placeholder content names its size, so a test can tell which size landed in
    // which folder.
    Registration r{id, entry, {}};
    for (int size : sizes) r.icons.push_back({size, "png of " + std::to_string(size)});
    return r;
}

TEST(Registration, WritesEntryAndIconsAndUnregisterLeavesTheFoldersAsTheyWere) {
    TempDir home;
    const fs::path data = home.path() / ".local" / "share";
    // Someone else's things, which must stay exactly as they are.
    write_file(data / "applications" / "other.desktop", "[Desktop Entry]\nName=Other\n");
    write_file(data / "icons" / "hicolor" / "48x48" / "apps" / "other.png", "other");
    // Taken before registering, so the final check proves that unregistering restored exactly
    // these bytes.
    const auto before = snapshot(home.path());

    const Locations where = user_locations(data);
    auto done = register_desktop(where, registration());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(data / "applications" / "ai.tovi.desktop.desktop"),
              "[Desktop Entry]\nName=Tovi\n");
    for (int size : {32, 48, 512}) {
        const auto folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(read_file(data / "icons" / "hicolor" / folder / "apps" / "ai.tovi.desktop.png"),
                  "png of " + std::to_string(size));
    }
    EXPECT_TRUE(fs::exists(where.record));
    // One entry plus three icon sizes; the record file is not counted among written.
    EXPECT_EQ(done->written.size(), 4u);

    // Registering again (an update, a moved bundle) replaces our own files.
    done = register_desktop(where, registration("[Desktop Entry]\nName=Moved\n"));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(data / "applications" / "ai.tovi.desktop.desktop"),
              "[Desktop Entry]\nName=Moved\n");

    auto undone = unregister_desktop(where);
    ASSERT_TRUE(undone) << undone.error();
    // notes.front() is streamed only when the check fails, that is when the list is not empty.
    EXPECT_TRUE(undone->notes.empty()) << undone->notes.front();
    EXPECT_EQ(snapshot(home.path()), before);

    // Nothing registered: nothing to do, and no error.
    undone = unregister_desktop(where);
    ASSERT_TRUE(undone);
    // With nothing recorded, unregistering still succeeds and reports one note instead of an
    // error.
    EXPECT_EQ(undone->notes.size(), 1u);
    EXPECT_EQ(snapshot(home.path()), before);
}

TEST(Registration, UnregisterOnAFreshHomeRemovesEveryFolderItMade) {
    TempDir home;
    const Locations where = user_locations(home.path() / ".local" / "share");
    ASSERT_TRUE(register_desktop(where, registration()));
    ASSERT_TRUE(unregister_desktop(where));
    // Every folder registration created is removed, down to .local itself, which did not exist
    // before, so home is left empty.
    EXPECT_TRUE(snapshot(home.path()).empty());
}

TEST(Registration, NeverOverwritesAFileItDidNotWrite) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const Locations where = user_locations(data);
    const fs::path entry = data / "applications" / "ai.tovi.desktop.desktop";
    write_file(entry, "[Desktop Entry]\nName=Someone else's\n");
    const auto before = snapshot(home.path());

    auto done = register_desktop(where, registration());
    ASSERT_FALSE(done);
    // The error names the path it refused to overwrite, and the snapshot shows nothing else was
    // written.
    EXPECT_NE(done.error().find(entry.string()), std::string::npos) << done.error();
    EXPECT_EQ(snapshot(home.path()), before);

    // The same bytes as ours are adopted, and then removed as ours.
    write_file(entry, registration().desktop_entry);
    ASSERT_TRUE(register_desktop(where, registration()));
    ASSERT_TRUE(unregister_desktop(where));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Registration, LeavesAFileChangedSinceAndTheFolderHoldingIt) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const Locations where = user_locations(data);
    ASSERT_TRUE(register_desktop(where, registration()));
    const fs::path entry = data / "applications" / "ai.tovi.desktop.desktop";
    // Overwritten after registering, so its bytes no longer match what the record holds for it.
    write_file(entry, "[Desktop Entry]\nName=Edited by the user\n");

    auto undone = unregister_desktop(where);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nName=Edited by the user\n");
    ASSERT_FALSE(undone->notes.empty());
    EXPECT_NE(undone->notes.front().find("changed"), std::string::npos);
    // The changed entry and its applications folder stay, while the icons, which still match, go
    // with their folders, and the record goes too.
    EXPECT_FALSE(fs::exists(data / "icons"));
    EXPECT_FALSE(fs::exists(where.record));
}

// The user added an environment variable to Exec and a line of their own:
// registering again keeps that and says so, unless asked to replace it.
TEST(Registration, RegisteringAgainKeepsAnEntryEditedSinceUnlessAskedToReplaceIt) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const Locations where = user_locations(data);
    const fs::path entry = data / "applications" / "ai.tovi.desktop.desktop";
    const fs::path icon = data / "icons" / "hicolor" / "32x32" / "apps" / "ai.tovi.desktop.png";
    ASSERT_TRUE(register_desktop(where, registration("[Desktop Entry]\nExec=tovi\n")));
    const std::string edited = "[Desktop Entry]\nExec=env GDK_SCALE=2 tovi\nX-Mine=1\n";
    write_file(entry, edited);

    auto moved = registration("[Desktop Entry]\nExec=moved\n");
    moved.icons.front().png = "new png of 32";
    auto done = register_desktop(where, moved);
    ASSERT_TRUE(done) << done.error();
    // The entry edited since the last registration is left byte for byte. The single note names it
    // and the option that would replace it.
    EXPECT_EQ(read_file(entry), edited);
    ASSERT_EQ(done->notes.size(), 1u);
    EXPECT_NE(done->notes.front().find(entry.string()), std::string::npos) << done->notes.front();
    EXPECT_NE(done->notes.front().find("--replace-edited"), std::string::npos)
        << done->notes.front();
    // written lists only the files this call wrote, so the kept entry is absent from it.
    EXPECT_EQ(std::count(done->written.begin(), done->written.end(), entry), 0);
    // What was not edited is refreshed all the same.
    EXPECT_EQ(read_file(icon), "new png of 32");

    // Still the user's file to the record: unregistering leaves it too.
    done = register_desktop(where, moved);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(entry), edited);

    // With replace_edited set, the entry is overwritten without a note and is recorded as ours
    // again.
    moved.replace_edited = true;
    done = register_desktop(where, moved);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(done->notes.empty()) << done->notes.front();
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nExec=moved\n");
    // Replaced, it is ours again: taken back without a word.
    auto undone = unregister_desktop(where);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->notes.empty()) << undone->notes.front();
    // Because the replaced entry matches the record again, unregistering removes it and every
    // folder created, which leaves home empty.
    EXPECT_TRUE(snapshot(home.path()).empty());
}

TEST(Registration, AnEditedEntryStaysAtUnregisterAfterBeingKept) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const Locations where = user_locations(data);
    const fs::path entry = data / "applications" / "ai.tovi.desktop.desktop";
    ASSERT_TRUE(register_desktop(where, registration()));
    write_file(entry, "[Desktop Entry]\nName=Mine\n");
    // The second registration keeps the edited entry. Unregistering still treats it as changed
    // instead of adopting it, and leaves it with one note.
    ASSERT_TRUE(register_desktop(where, registration("[Desktop Entry]\nName=Moved\n")));
    auto undone = unregister_desktop(where);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nName=Mine\n");
    ASSERT_EQ(undone->notes.size(), 1u);
    EXPECT_NE(undone->notes.front().find("changed"), std::string::npos);
}

TEST(Registration, AnIconSizeNoLongerShippedGoesAtTheNextRegistration) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const Locations where = user_locations(data);
    ASSERT_TRUE(register_desktop(where, registration("x", {32, 48, 512})));
    // Registering with fewer sizes removes the 512 icon left by the previous registration, so
    // nothing of it remains after unregistering.
    auto done = register_desktop(where, registration("x", {32, 48}));
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(
        fs::exists(data / "icons" / "hicolor" / "512x512" / "apps" / "ai.tovi.desktop.png"));
    ASSERT_TRUE(unregister_desktop(where));
    EXPECT_TRUE(snapshot(home.path()).empty());
}

TEST(Registration, AnUnreadableRecordStopsBothWaysAndRemovesNothing) {
    TempDir home;
    const fs::path data = home.path() / "data";
    const Locations where = user_locations(data);
    ASSERT_TRUE(register_desktop(where, registration()));
    // The record now names a relative path with a short hash. Both directions refuse it before
    // changing anything, so the tree stays as snapshotted.
    write_file(where.record,
               "{\"files\": [{\"path\": \"relative\", \"blake2b\": \"00\"}], "
               "\"folders\": []}");
    const auto before = snapshot(home.path());
    EXPECT_FALSE(unregister_desktop(where));
    EXPECT_FALSE(register_desktop(where, registration()));
    EXPECT_EQ(snapshot(home.path()), before);
}

TEST(Registration, LocationsFollowTheBaseDirectorySpecification) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Scope scope;
        Env env;
        const char* root;  // nullptr: an error
    } cases[] = {
        {Scope::user, {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data"},
        {Scope::user, {{"XDG_DATA_HOME", "/x/data/"}}, "/x/data"},
        {Scope::user, {{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share"},
        {Scope::user, {{"HOME", "/home/u"}}, "/home/u/.local/share"},
        {Scope::user, {{"HOME", ""}}, nullptr},
        {Scope::user, {}, nullptr},
        {Scope::system, {{"XDG_DATA_HOME", "/x/data"}}, "/usr/local/share"},
    };
    // The lookup answers only the variables a case sets. A trailing slash in XDG_DATA_HOME is
    // dropped, since path equality would otherwise see an extra empty element. A relative
    // XDG_DATA_HOME falls back to HOME/.local/share. An empty or unset HOME with no usable
    // XDG_DATA_HOME is an error. The system scope ignores XDG_DATA_HOME and uses /usr/local/share.
    for (const auto& c : cases) {
        auto where = registration_locations(c.scope, id, [&](const char* name) {
            auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        if (!c.root) {
            EXPECT_FALSE(where);
            continue;
        }
        ASSERT_TRUE(where) << c.root;
        const fs::path root = c.root;
        EXPECT_EQ(where->data_root, root);
        EXPECT_EQ(where->applications, root / "applications");
        EXPECT_EQ(where->icon_theme, root / "icons" / "hicolor");
        // The record lives in a folder named after the identifier under the data root, apart from
        // the entry and the icons.
        EXPECT_EQ(where->record, root / id / "desktop-registration.json");
    }
}

}  // namespace
}  // namespace tovi::desktop
