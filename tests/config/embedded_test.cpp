/*
 * Checks that the record, package information and icon built into the program match the files in
 * the source tree, and that the embedded texts parse. The embedded package information must equal
 * config/package.json with the record's version added, so the version has a single source.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config/embedded.h"
#include "config/package_info.h"
#include "config/record.h"
#include "support/files.h"

namespace tovi::config {
namespace {

using testing::read_file;

// The record's version, as the record file says it.
std::string record_version() {
    // nlohmann's at() throws if the record has no version key, and the test then fails instead of
    // comparing against an empty value.
    return nlohmann::json::parse(read_file(TOVI_EMBEDDED_RECORD_FILE)).at("version");
}

TEST(EmbeddedConfig, IsTheConfiguredFileByteForByte) {
    // The whole strings are compared, so any byte of difference fails, a trailing newline
    // included.
    EXPECT_EQ(embedded_record(), read_file(TOVI_EMBEDDED_RECORD_FILE));
    // The package information is config/package.json with the record's
    // version: one source for the version of the program and its bundle.
    auto package_file = nlohmann::json::parse(read_file(TOVI_SOURCE_DIR "/config/package.json"));
    EXPECT_FALSE(package_file.contains("version")) << "a second source of the version";
    package_file["version"] = record_version();
    EXPECT_EQ(nlohmann::json::parse(embedded_package()), package_file);
    auto icon = default_icon();
    const std::string icon_file = read_file(TOVI_SOURCE_DIR "/config/icons/32x32.rgba");
    // 32 by 32 pixels at four bytes each gives 4096 bytes.
    ASSERT_EQ(icon_file.size(), 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(icon.data()), icon.size()), icon_file);
}

TEST(EmbeddedConfig, ParsesAsARecordAndPackageInformation) {
    auto record = parse_record(embedded_record());
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->identifier.empty());
    auto package = parse_package_info(embedded_package());
    ASSERT_TRUE(package.has_value()) << package.error();
    EXPECT_EQ(package->name, "Tovi");
    EXPECT_EQ(package->version, record_version());
    EXPECT_EQ(package->major, 0u);
    EXPECT_EQ(package->minor, 8u);
    EXPECT_EQ(package->patch, 0u);
    EXPECT_EQ(package->authors, "");
    EXPECT_EQ(package->description, "Tovi \u2014 Tovi Cloud in a native desktop window");
    // The size counts bytes: the em dash is three bytes in UTF-8, so 5 + 3 + 38 = 46.
    EXPECT_EQ(package->description.size(), 46u);
    EXPECT_EQ(package->package_name, "tovi-desktop");
}

}  // namespace
}  // namespace tovi::config
