// The remembered window: the state file read back as written, refused when
// it is not ours, and the saved place fitted to the monitors present.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "window_memory/window_state.h"

namespace tovi::window_memory {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, ReadBackAsWritten) {
    for (const WindowState& state : {
             // The fields run width, height, optional x and y, two flags, then zoom; the third
             // state checks that an absent position and a zoom of 0.5 survive a round trip.
             WindowState{1280, 846, 40, 30, false, false, 1.0},
             WindowState{900, 600, -1800, -20, true, true, 1.25},
             WindowState{800, 600, std::nullopt, std::nullopt, false, false, 0.5},
         }) {
        auto back = parse_window_state(serialise_window_state(state));
        ASSERT_TRUE(back) << back.error();
        // The serialised text is printed on failure, so a field lost on the way out can be seen
        // next to the mismatch.
        EXPECT_EQ(*back, state) << serialise_window_state(state);
    }
}

TEST(WindowState, RefusesWhatItDidNotWrite) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each row is either broken JSON or valid JSON that breaks a rule: a positive whole size, x
    // and y both present or both absent, boolean flags, and a zoom within limits.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"truncated", R"({"width":1280,"height":8)"},
        {"not an object", "[1280,820]"},
        {"no height", R"({"width":1280})"},
        {"zero width", R"({"width":0,"height":820})"},
        {"negative height", R"({"width":1280,"height":-5})"},
        {"size as text", R"({"width":"1280","height":820})"},
        {"fractional size", R"({"width":1280.5,"height":820})"},
        {"huge size", R"({"width":99999999999,"height":820})"},
        {"x without y", R"({"width":1280,"height":820,"x":10})"},
        {"position far off", R"({"width":1280,"height":820,"x":10,"y":-2000000000})"},
        {"maximized as a number", R"({"width":1280,"height":820,"maximized":1})"},
        {"zoom zero", R"({"width":1280,"height":820,"zoom":0})"},
        {"zoom huge", R"({"width":1280,"height":820,"zoom":1e308})"},
        {"zoom as text", R"({"width":1280,"height":820,"zoom":"2"})"},
        {"too big", R"({"width":1280,"height":820,"pad":")" +
                        std::string(window_state_max_bytes, 'x') + "\"}"},
        {"binary", std::string("\x00\xff\xfe{", 4)},
    };
    // Only refusal is checked here, not the wording of the error.
    for (const Case& c : cases) EXPECT_FALSE(parse_window_state(c.text)) << c.name;
}

TEST(WindowState, FileWrittenPrivateAndReadBack) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "window-state.json";
    // A missing file is success holding no state, while a corrupt or oversized one is an error;
    // callers treat both as nothing remembered.
    auto missing = read_window_state(file);
    ASSERT_TRUE(missing) << "a missing file is no error: " << missing.error();
    EXPECT_FALSE(*missing);
    WindowState state{1000, 700, 5, 6, true, false, 1.5};
    ASSERT_TRUE(write_window_state(file, state));
    auto read = read_window_state(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, state);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing of the write is left beside it.
    for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_EQ(entry.path(), file);

    // A huge or corrupt file means nothing remembered, not a failed start.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // Valid JSON followed by a mebibyte of spaces, so refusal must come from the size alone,
        // not from the content.
        out << R"({"width":1000,"height":700,"x":1,"y":2})" << std::string(1 << 20, ' ');
    }
    EXPECT_FALSE(read_window_state(file)) << "a megabyte of state";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << R"({"width":1000,"hei)";
    }
    EXPECT_FALSE(read_window_state(file)) << "cut off";

    // A folder that cannot take the file: an error, nothing left behind.
    EXPECT_FALSE(write_window_state(tmp.path() / "missing" / "state.json", state));
}

// Whatever else stands where the state lives is refused at once, with the
// reason the start prints: a FIFO there used to block the start for good.
TEST(WindowState, AnythingButTheFileItWroteIsRefusedAtOnce) {
    struct Case {
        const char* name;
        // A plain function pointer, so only captureless lambdas fit; an ASSERT inside one returns
        // just from that lambda, so a failed mkfifo is reported and the read still runs.
        void (*plant)(const fs::path& file);
        const char* reason;
    } cases[] = {
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "is a FIFO"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "is a folder"},
        {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "is a symbolic link"},
        {"a megabyte",
         [](const fs::path& f) {
             std::ofstream(f) << R"({"width":1000,"height":700})" << std::string(1 << 20, ' ');
         },
         "is larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        // A fresh folder per case, so what one case plants cannot meet the next.
        testing::TempDir tmp;
        const fs::path file = tmp.path() / "window-state.json";
        c.plant(file);
        auto read = read_window_state(file);
        ASSERT_FALSE(read) << c.name;
        // Reasons are compared as exact text, so rewording them in read_window_state breaks this
        // test.
        EXPECT_EQ(read.error(), c.reason) << c.name;
    }
}

TEST(WindowState, FittedToTheMonitorsPresent) {
    const Rect left{0, 0, 1920, 1080};
    const Rect right{1920, 0, 2560, 1440};
    const Rect small{0, 0, 1024, 768};
    struct Case {
        const char* name;
        WindowState saved;
        std::vector<Rect> monitors;
        WindowState expected;
    };
    // Centring on the first monitor, 1920 by 1080, puts a 1280 by 846 window at x (1920-1280)/2 =
    // 320 and y (1080-846)/2 = 117. A window larger than its monitor is cut to the monitor's size,
    // 3000 wide to 2560, keeping its place. A window that hangs off the right edge by 1160 pixels
    // stays put, but one with its top above the screen or just 30 pixels showing is re-centred.
    // Without a position, the size is fitted to the first monitor listed.
    const std::vector<Case> cases = {
        {"fits where it was", {1280, 846, 100, 50}, {left}, {1280, 846, 100, 50}},
        {"on the second monitor", {1280, 846, 2100, 200}, {left, right}, {1280, 846, 2100, 200}},
        {"its monitor is gone: centred on the primary",
         {1280, 846, 2100, 200},
         {left},
         {1280, 846, 320, 117}},
        {"larger than the monitor now: shrunk and centred",
         {1900, 1000, 2100, 200},
         {small},
         {1024, 768, 0, 0}},
        {"larger than its monitor, still on it: shrunk in place",
         {3000, 1400, 1950, 10},
         {left, right},
         {2560, 1400, 1950, 10}},
        {"hanging off the right edge, title bar reachable",
         {1280, 846, 1800, 100},
         {left},
         {1280, 846, 1800, 100}},
        {"title bar above the screen", {1280, 846, 100, -40}, {left}, {1280, 846, 320, 117}},
        {"only a sliver on screen", {1280, 846, -1250, 100}, {left}, {1280, 846, 320, 117}},
        {"no position: only the size is fitted",
         {3000, 2000, std::nullopt, std::nullopt},
         {left, right},
         {1920, 1080, std::nullopt, std::nullopt}},
        {"no monitors: left alone", {1280, 846, -5000, 9000}, {}, {1280, 846, -5000, 9000}},
        {"flags and zoom kept",
         {1280, 846, 9000, 9000, true, true, 2.0},
         {left},
         {1280, 846, 320, 117, true, true, 2.0}},
    };
    // The flags and zoom pass through unchanged, and an empty monitor list returns the saved state
    // as it was.
    for (const Case& c : cases)
        EXPECT_EQ(clamp_to_monitors(c.saved, c.monitors), c.expected) << c.name;
}

TEST(WindowState, ZoomStepsStayWithinTheLimits) {
    struct Case {
        double from;
        double in;
        double out;
    };
    // Steps land on tenths: 1.05 goes in to 1.1 and out to 1.0. Stepping out from zoom_max gives
    // 4.0, and stepping in from zoom_min gives 0.5, while going further past either limit returns
    // the limit itself.
    for (const Case& c : std::vector<Case>{{1.0, 1.1, 0.9},
                                           {1.05, 1.1, 1.0},
                                           {zoom_max, zoom_max, 4.0},
                                           {zoom_min, 0.5, zoom_min}}) {
        // EXPECT_DOUBLE_EQ allows a few units of rounding, because tenths such as 1.1 cannot be
        // stored exactly in a double.
        EXPECT_DOUBLE_EQ(zoom_step_in(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(zoom_step_out(c.from), c.out) << c.from;
    }
}

}  // namespace
}  // namespace tovi::window_memory
