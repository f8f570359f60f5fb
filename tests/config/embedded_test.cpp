#include <gtest/gtest.h>

#include <string>

#include "config/embedded.h"
#include "config/package_info.h"
#include "config/record.h"
#include "support/files.h"

namespace tovi::config {
namespace {

using testing::read_file;

TEST(EmbeddedConfig, IsTheConfiguredFileByteForByte) {
    EXPECT_EQ(embedded_record(), read_file(TOVI_EMBEDDED_RECORD_FILE));
    EXPECT_EQ(embedded_package(), read_file(TOVI_SOURCE_DIR "/config/package.json"));
    auto icon = default_icon();
    const std::string icon_file = read_file(TOVI_SOURCE_DIR "/config/icons/32x32.rgba");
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
    EXPECT_EQ(package->version, "0.8.0");
    EXPECT_EQ(package->major, 0u);
    EXPECT_EQ(package->minor, 8u);
    EXPECT_EQ(package->patch, 0u);
    EXPECT_EQ(package->authors, "");
    EXPECT_EQ(package->description, "Tovi \u2014 Tovi Cloud in a native desktop window");
    EXPECT_EQ(package->description.size(), 46u);
    EXPECT_EQ(package->package_name, "tovi-desktop");
}

}  // namespace
}  // namespace tovi::config
