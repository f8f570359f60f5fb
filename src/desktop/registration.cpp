/*
 * Adds the app to the desktop's applications under an XDG data folder and removes it again,
 * keeping a JSON record of every file and folder it wrote, each file with a BLAKE2b digest of its
 * content. registration_locations picks the folders; register_desktop reads any earlier record,
 * refuses files it did not write, keeps files the user edited, writes the record before any file,
 * then the folders and files, and removes files an earlier registration wrote that this one no
 * longer does. unregister_desktop removes only files whose content still matches the record, then
 * the record and the recorded folders, deepest first. Both refresh the desktop database and the
 * icon theme's folder time.
 */
#include "desktop/registration.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/utf8.h"
#include "desktop/desktop_entry.h"
#include "os/durable.h"
#include "os/process.h"
#include "os/read_file.h"

namespace tovi::desktop {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Stored in a folder named by the identifier under the data root.
constexpr const char* record_name = "desktop-registration.json";
constexpr const char* mime_cache_name = "mimeinfo.cache";
constexpr const char* desktop_database_program = "update-desktop-database";

// The digest is the lowercase hex of digest_of, compared as a string.
struct RecordedFile {
    fs::path path;
    std::string digest;
};

// What registration wrote. Folders are listed parents first.
struct Record {
    std::vector<RecordedFile> files;
    std::vector<fs::path> folders;
    // Set when registration made the folder holding the record, so unregistering may remove it.
    bool record_folder_created = false;
    // Set when no mimeinfo.cache existed before the first registration, so unregistering may
    // remove the cache once it is empty.
    bool mime_cache_created = false;
};

// Unkeyed BLAKE2b with libsodium's default output length; sodium_init must have run first, which
// both public entry points do.
std::string digest_of(std::string_view content) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size(), nullptr, 0);
    // Two hex digits per byte plus the terminating null that sodium_bin2hex writes.
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

std::string shown(const fs::path& path) {
    return replace_invalid_utf8(path.string());
}

// The file's bytes, or nothing when it is not a regular file we can read
// (a symbolic link counts as someone else's file). Nothing registration
// writes comes near the cap: a larger file is not ours.
std::optional<std::string> read_regular_file(const fs::path& path) {
    // 16 MiB.
    constexpr std::size_t max_bytes = 16 << 20;
    auto content = os::read_regular_file(path, max_bytes);
    if (!content) return std::nullopt;
    return std::move(*content);
}

bool exists_no_follow(const fs::path& path) {
    // lstat does not follow a symbolic link, so a link at a path, even a dangling one, counts as
    // present.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Expected<std::optional<Record>, std::string> read_record(const fs::path& path) {
    // 1 MiB.
    constexpr std::size_t max_record_bytes = 1 << 20;
    auto text = os::read_regular_file(path, max_record_bytes);
    // A missing record is not an error: the empty optional means nothing is registered; any other
    // read failure is.
    if (!text && text.error().failure == os::ReadFileFailure::missing)
        return std::optional<Record>{};
    auto unreadable = [&](const std::string& why) {
        return unexpected("the registration record " + shown(path) + " cannot be read (" + why +
                          "); remove it and the files it lists by hand");
    };
    if (!text) return unreadable("it " + text.error().reason);
    // Parsed without exceptions: bad JSON comes back discarded instead of throwing.
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return unreadable("not a JSON object");
    Record record;
    try {
        // at() throws when "files" or "folders" is absent or a member has the wrong type, which
        // the catch turns into the unreadable message; the two flags default to false.
        for (const Json& file : json.at("files"))
            record.files.push_back(
                {file.at("path").get<std::string>(), file.at("blake2b").get<std::string>()});
        for (const Json& folder : json.at("folders"))
            record.folders.emplace_back(folder.get<std::string>());
        record.record_folder_created = json.value("record_folder_created", false);
        record.mime_cache_created = json.value("mime_cache_created", false);
    } catch (const Json::exception& e) {
        return unreadable(e.what());
    }
    // A relative path would be resolved against the working folder at removal time, so the whole
    // record is refused instead.
    for (const auto& file : record.files)
        if (!file.path.is_absolute()) return unreadable("a relative path");
    for (const auto& folder : record.folders)
        if (!folder.is_absolute()) return unreadable("a relative path");
    return std::optional<Record>{std::move(record)};
}

Expected<void, std::string> write_record(const fs::path& path, const Record& record) {
    Json json = Json::object();
    json["files"] = Json::array();
    for (const auto& file : record.files)
        json["files"].push_back({{"path", file.path.string()}, {"blake2b", file.digest}});
    json["folders"] = Json::array();
    for (const auto& folder : record.folders) json["folders"].push_back(folder.string());
    json["record_folder_created"] = record.record_folder_created;
    json["mime_cache_created"] = record.mime_cache_created;
    // Paths came from the environment and are checked to be UTF-8 before
    // anything is written; dump() would throw on any other byte string.
    std::string text;
    try {
        text = json.dump(2) + "\n";
    } catch (const Json::exception& e) {
        return unexpected(std::string("the registration record cannot be written: ") + e.what());
    }
    // The record is replaced whole by os::replace_file_durably.
    return os::replace_file_durably(path, text);
}

// The missing folders from the top down to `folder`, which must lie under
// `root`; `root` itself is never one of them unless it is missing too.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Walks upward while the path is absent and inserts at the front, so the result runs top down:
    // with /h/.local present, /h/.local/share/tovi gives [/h/.local/share, /h/.local/share/tovi].
    // The break stops at the filesystem root, whose parent is itself.
    for (fs::path p = folder; !p.empty() && !exists_no_follow(p); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

Expected<void, std::string> make_folder(const fs::path& folder, mode_t mode) {
    // EEXIST counts as success, so a folder that is already there passes.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
        return unexpected("cannot create " + shown(folder) + ": " + std::strerror(errno));
    return {};
}

// Lets icon caches and launchers that watch the theme folder notice.
void touch_folder(const fs::path& folder) {
    // A null time sets both times to now.
    if (exists_no_follow(folder)) ::utime(folder.c_str(), nullptr);
}

void update_desktop_database(const fs::path& applications, Report& report) {
    // Skipped when there is no applications folder; a missing or failing program only adds a note
    // and never fails the caller.
    if (!exists_no_follow(applications)) return;
    auto program = os::find_program(desktop_database_program);
    if (!program) {
        report.notes.push_back(std::string(desktop_database_program) +
                               " is not installed: xdg-open may not know the link handler until "
                               "the desktop rebuilds its cache");
        return;
    }
    auto ran = os::run_and_wait(*program, {applications.string()});
    if (!ran || !ran->success())
        report.notes.push_back(std::string(desktop_database_program) + " failed for " +
                               shown(applications));
}

// A cache that update-desktop-database rewrote without a single entry.
bool mime_cache_is_empty(const fs::path& cache) {
    auto text = read_regular_file(cache);
    if (!text) return false;
    std::istringstream lines(*text);
    std::string line;
    // Empty only if every line is blank or the header.
    while (std::getline(lines, line))
        if (!line.empty() && line != "[MIME Cache]") return false;
    return true;
}

// Removes a file registration wrote, if it still holds what was written.
void remove_recorded(const RecordedFile& file, Report& report) {
    if (!exists_no_follow(file.path)) return;
    auto content = read_regular_file(file.path);
    // A file that cannot be read, or that no longer matches its digest, is left in place with a
    // note; nothing is removed unverified.
    if (!content || digest_of(*content) != file.digest) {
        report.notes.push_back("left " + shown(file.path) + ": changed since it was registered");
        return;
    }
    if (auto removed = os::remove_file_durably(file.path); !removed) {
        report.notes.push_back(removed.error());
        return;
    }
    report.removed.push_back(file.path);
}

bool contains(const std::vector<fs::path>& paths, const fs::path& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

// For the user scope an absolute XDG_DATA_HOME wins, then HOME/.local/share; a relative value
// counts as unset.
Expected<Locations, std::string> registration_locations(
    Scope scope, const std::string& identifier,
    const std::function<std::optional<std::string>(const char*)>& getenv) {
    fs::path root;
    if (scope == Scope::system) {
        // Software the administrator installs, beside what packages own.
        root = "/usr/local/share";
    } else {
        auto data_home = getenv("XDG_DATA_HOME");
        auto home = getenv("HOME");
        if (data_home && fs::path(*data_home).is_absolute())
            root = *data_home;
        else if (home && fs::path(*home).is_absolute())
            root = fs::path(*home) / ".local" / "share";
        else
            return unexpected(std::string("neither XDG_DATA_HOME nor HOME names a folder"));
    }
    root = root.lexically_normal();
    // "/home/u/data/" normalizes with its trailing slash and so an empty filename; parent_path
    // then gives "/home/u/data".
    if (root.filename().empty()) root = root.parent_path();
    // Every recorded path lies under this root, which is what lets write_record's dump succeed.
    if (!is_valid_utf8(root.string()))
        return unexpected("the data folder " + shown(root) + " is not a UTF-8 path");
    return Locations{root, root / "applications", root / "icons" / "hicolor",
                     root / identifier / record_name};
}

Expected<Report, std::string> register_desktop(const Locations& where,
                                               const Registration& registration) {
    // libsodium must start before digest_of is used; a negative result means it could not.
    if (sodium_init() < 0) return unexpected(std::string("libsodium cannot start"));
    auto old = read_record(where.record);
    if (!old) return unexpected(old.error());

    // Keyed and ordered by path; the values point into `registration`, which outlives this call.
    // Two icons of the same size share one path, and the later one replaces the earlier.
    std::map<fs::path, const std::string*> planned;
    planned[where.applications / desktop_entry_file_name(registration.identifier)] =
        &registration.desktop_entry;
    for (const IconFile& icon : registration.icons) {
        const std::string size = std::to_string(icon.size) + "x" + std::to_string(icon.size);
        // Size 48 gives icons/hicolor/48x48/apps/<identifier>.png.
        planned[where.icon_theme / size / "apps" / (registration.identifier + ".png")] = &icon.png;
    }

    // Someone else's file at one of our paths stays theirs: refuse before
    // anything is written.
    auto recorded = [&](const fs::path& path) {
        if (!*old) return false;
        for (const auto& file : (*old)->files)
            if (file.path == path) return true;
        return false;
    };
    for (const auto& [path, content] : planned) {
        // Paths in the old record skip this check; an unrecorded file that already holds exactly
        // the planned content is accepted and taken over.
        if (!exists_no_follow(path) || recorded(path)) continue;
        auto present = read_regular_file(path);
        if (!present || *present != *content)
            return unexpected(shown(path) +
                              " exists and was not written by registering this app; move it "
                              "away and register again");
    }

    // A file of ours the user has edited since (an Exec with their own
    // environment, a line of their own) stays theirs unless they ask for
    // it to be replaced; it keeps its recorded digest, so unregistering
    // leaves it too. One that still holds what we wrote is refreshed.
    std::map<fs::path, std::string> kept;
    if (*old && !registration.replace_edited) {
        for (const auto& file : (*old)->files) {
            auto target = planned.find(file.path);
            if (target == planned.end() || !exists_no_follow(file.path)) continue;
            auto present = read_regular_file(file.path);
            // Refreshed when it still holds the recorded digest or already equals the new content;
            // an unreadable file, a symbolic link for instance, is kept like an edited one.
            if (present && (digest_of(*present) == file.digest || *present == *target->second))
                continue;
            kept[file.path] = file.digest;
        }
    }

    Report report;
    Record record;
    // Folders and flags from earlier runs carry over, so unregistering still removes what those
    // runs made.
    if (*old) {
        record.folders = (*old)->folders;
        record.record_folder_created = (*old)->record_folder_created;
        record.mime_cache_created = (*old)->mime_cache_created;
    } else {
        // Only on a first registration: a cache absent now would be created by the database update
        // below.
        record.mime_cache_created = !exists_no_follow(where.applications / mime_cache_name);
    }

    // The record first, listing everything about to be written, so that a
    // registration cut short can still be undone.
    const fs::path record_folder = where.record.parent_path();
    // The record's own folders are made here, before the record can be written into them.
    for (const fs::path& folder : missing_folders(record_folder)) {
        // The user's folder of this app also holds website data: private.
        bool is_record_folder = folder == record_folder;
        // 0700 for the app's own folder, 0755 for its missing parents.
        if (auto made = make_folder(folder, is_record_folder ? 0700 : 0755); !made)
            return unexpected(made.error());
        if (is_record_folder)
            record.record_folder_created = true;
        else if (!contains(record.folders, folder))
            record.folders.push_back(folder);
    }
    // A folder missing for several files is listed once.
    std::vector<fs::path> to_make;
    for (const auto& [path, content] : planned)
        for (const fs::path& folder : missing_folders(path.parent_path()))
            if (!contains(to_make, folder)) to_make.push_back(folder);
    // Parents before children, whatever order the files came in.
    std::sort(to_make.begin(), to_make.end(), [](const fs::path& a, const fs::path& b) {
        // Fewer path components means nearer the top, so a parent sorts before its children.
        return std::distance(a.begin(), a.end()) < std::distance(b.begin(), b.end());
    });
    // Listed in the record before they exist, so a run cut short still leaves them to unregister.
    for (const fs::path& folder : to_make)
        if (!contains(record.folders, folder)) record.folders.push_back(folder);
    for (const auto& [path, content] : planned) {
        auto edited = kept.find(path);
        // A kept file keeps its old digest, so unregistering leaves the user's version too.
        record.files.push_back({path, edited != kept.end() ? edited->second : digest_of(*content)});
    }
    // Files of an earlier registration that this one no longer writes stay
    // listed until they are gone.
    std::vector<RecordedFile> dropped;
    if (*old)
        for (const auto& file : (*old)->files)
            if (!planned.contains(file.path)) dropped.push_back(file);
    // The first write also lists the dropped files, so they can still be undone if the run stops
    // here; the second write, after their removal, leaves them out.
    auto listed = record;
    listed.files.insert(listed.files.end(), dropped.begin(), dropped.end());
    if (auto written = write_record(where.record, listed); !written)
        return unexpected(written.error());

    // Made only after the record is written, parents first, in the order sorted above.
    for (const fs::path& folder : to_make)
        if (auto made = make_folder(folder, 0755); !made) return unexpected(made.error());
    for (const auto& [path, content] : planned) {
        if (kept.contains(path)) {
            report.notes.push_back("kept " + shown(path) +
                                   ": changed since it was registered (register with "
                                   "--replace-edited to replace it)");
            continue;
        }
        // A failure returns at once; files already written stay, and the record lists them.
        if (auto written = os::replace_file_durably(path, *content); !written)
            return unexpected(written.error());
        report.written.push_back(path);
    }
    // Each is removed only if it still matches its digest.
    for (const auto& file : dropped) remove_recorded(file, report);
    if (!dropped.empty())
        if (auto written = write_record(where.record, record); !written)
            return unexpected(written.error());

    // Run after all files are written, so the cache sees the new entry.
    update_desktop_database(where.applications, report);
    touch_folder(where.icon_theme);
    return report;
}

// Without a record there is nothing to undo, and the call succeeds with a note.
Expected<Report, std::string> unregister_desktop(const Locations& where) {
    if (sodium_init() < 0) return unexpected(std::string("libsodium cannot start"));
    auto record = read_record(where.record);
    if (!record) return unexpected(record.error());
    Report report;
    if (!*record) {
        report.notes.push_back("nothing is registered (no " + shown(where.record) + ")");
        return report;
    }
    for (const auto& file : (*record)->files) remove_recorded(file, report);

    update_desktop_database(where.applications, report);
    const fs::path cache = where.applications / mime_cache_name;
    // Checked after the database update has dropped the entry; the cache is removed only if
    // registration created it and nothing is left in it.
    if ((*record)->mime_cache_created && mime_cache_is_empty(cache))
        if (os::remove_file_durably(cache)) report.removed.push_back(cache);

    // The record goes before the folders, so its own folder can be empty by then.
    if (auto removed = os::remove_file_durably(where.record); !removed)
        return unexpected(removed.error());
    // Children before parents; a folder someone else put files in stays.
    auto folders = (*record)->folders;
    if ((*record)->record_folder_created) folders.push_back(where.record.parent_path());
    // Deepest first, so children are removed before their parents. rmdir fails on a folder that is
    // not empty, so one that holds someone else's files stays, without a note.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders)
        if (::rmdir(folder.c_str()) == 0) report.removed.push_back(folder);
    // Lets watchers of the icon theme notice the removed icons.
    touch_folder(where.icon_theme);
    return report;
}

}  // namespace tovi::desktop
