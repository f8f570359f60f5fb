#include "bridge/update_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::bridge {
namespace {

using updates::AvailableUpdate;
using updates::PackageBytes;
using updates::PendingUpdate;
using updates::UpdateResult;

AvailableUpdate release(std::string version) {
    AvailableUpdate u;
    u.version = std::move(version);
    u.current_version = "0.8.0";
    u.signature = "sig-" + u.version;
    return u;
}

// Records what install_update did, in order.
struct Recorder {
    std::vector<std::string> calls;
    std::string verify_error, install_error;
    std::function<void()> during_install;

    InstallSteps steps() {
        return InstallSteps{
            [this](const AvailableUpdate& u,
                   std::span<const std::uint8_t> bytes) -> UpdateResult<void> {
                calls.push_back("verify " + u.version + " " +
                                std::string(bytes.begin(), bytes.end()));
                if (!verify_error.empty()) return updates::update_error(verify_error);
                return {};
            },
            [this](const AvailableUpdate& u,
                   std::span<const std::uint8_t> bytes) -> UpdateResult<void> {
                calls.push_back("install " + u.version + " " +
                                std::string(bytes.begin(), bytes.end()));
                if (during_install) during_install();
                if (!install_error.empty()) return updates::update_error(install_error);
                return {};
            },
            [this] { calls.push_back("restart"); },
            nullptr,  // every install may be replaced
        };
    }
};

PackageBytes bytes(std::string_view s) {
    return PackageBytes(s.begin(), s.end());
}

TEST(PendingUpdateCommand, AnswersWaitingVersionOrNull) {
    PendingUpdate pending;
    EXPECT_EQ(pending_update(pending), nlohmann::json(nullptr));
    pending.store(release("0.9.0"), bytes("a"));
    EXPECT_EQ(pending_update(pending), nlohmann::json("0.9.0"));
    EXPECT_EQ(pending_update(pending), nlohmann::json("0.9.0"));  // reading leaves it
    pending.store(release("1.0.0-rc.1+b7"), bytes("b"));
    EXPECT_EQ(pending_update(pending), nlohmann::json("1.0.0-rc.1+b7"));
}

TEST(InstallUpdateCommand, NothingWaiting) {
    PendingUpdate pending;
    Recorder r;
    auto result = install_update(pending, r.steps());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No update is waiting.");
    EXPECT_TRUE(r.calls.empty());
}

TEST(InstallUpdateCommand, SuccessVerifiesInstallsThenRestarts) {
    PendingUpdate pending;
    pending.store(release("0.9.0"), bytes("pkg"));
    Recorder r;
    EXPECT_TRUE(install_update(pending, r.steps()).has_value());
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"verify 0.9.0 pkg", "install 0.9.0 pkg", "restart"}));
    EXPECT_EQ(pending_update(pending), nlohmann::json(nullptr));
}

TEST(InstallUpdateCommand, FailuresRejectUnchangedAndLeaveTheSlotEmpty) {
    struct Row {
        std::string verify_error, install_error;
        std::vector<std::string> calls;
        std::string message;
    };
    const std::string mismatch =
        "The update was signed for version 0.9 but the update endpoint announced version 0.9.0. "
        "The endpoint response may have been tampered with to force installing a different "
        "release.";
    const Row rows[] = {
        {"The signature verification failed",
         "",
         {"verify 0.9.0 pkg"},
         "The signature verification failed"},
        {mismatch, "", {"verify 0.9.0 pkg"}, mismatch},
        {"",
         "Failed to move the new app into place",
         {"verify 0.9.0 pkg", "install 0.9.0 pkg"},
         "Failed to move the new app into place"},
    };
    for (const Row& row : rows) {
        PendingUpdate pending;
        pending.store(release("0.9.0"), bytes("pkg"));
        Recorder r;
        r.verify_error = row.verify_error;
        r.install_error = row.install_error;
        auto result = install_update(pending, r.steps());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        EXPECT_EQ(r.calls, row.calls);
        // The update is not put back: the page sees nothing waiting, and a
        // second attempt is told so.
        EXPECT_EQ(pending_update(pending), nlohmann::json(nullptr));
        auto again = install_update(pending, r.steps());
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error(), "No update is waiting.");
    }
}

TEST(InstallUpdateCommand, AnInstallThatMayNotBeReplacedIsRefusedFirst) {
    PendingUpdate pending;
    pending.store(release("0.9.0"), bytes("pkg"));
    Recorder r;
    auto steps = r.steps();
    const std::string refusal =
        "/home/ann/bin is not an updatable install of this app: it holds no readable "
        "tovi-bundle.json";
    steps.check_install = [&]() -> UpdateResult<void> { return updates::update_error(refusal); };
    auto result = install_update(pending, steps);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), refusal);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(pending_update(pending), nlohmann::json("0.9.0"));
}

TEST(InstallUpdateCommand, NewerDownloadStoredDuringAFailedInstallStaysWaiting) {
    PendingUpdate pending;
    pending.store(release("0.9.0"), bytes("old"));
    Recorder r;
    r.install_error = "disk full";
    // The watcher stores a newer release while the installation runs.
    r.during_install = [&] { pending.store(release("0.9.1"), bytes("new")); };
    auto result = install_update(pending, r.steps());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "disk full");
    EXPECT_EQ(pending_update(pending), nlohmann::json("0.9.1"));
}

}  // namespace
}  // namespace tovi::bridge
