// The durable replace on a real folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/durable.h"
#include "support/temp_dir.h"

namespace tovi::os {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Two writers of one file (the watchdog and a second start recording the
// same release): whatever the order, the file is one writer's whole
// content, every write succeeds, and no working file is left.
TEST(ReplaceFileDurably, WritersOfOneFileNeverMix) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "record.json";
    const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
    std::vector<std::string> failures;
    std::mutex mutex;
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 40; ++i) {
            if (auto written = replace_file_durably(file, content); !written) {
                std::lock_guard lock(mutex);
                failures.push_back(written.error());
            }
        }
    };
    std::thread first(writer, a), second(writer, b);
    first.join();
    second.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    const std::string content = read(file);
    EXPECT_TRUE(content == a || content == b) << content.size() << " bytes, mixed";
    for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_EQ(entry.path(), file);
}

}  // namespace
}  // namespace tovi::os
