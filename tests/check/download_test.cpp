// Downloading packages from a real loopback server, signed by the real
// minisign tool.

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "release_server.h"
#include "support/minisign.h"
#include "support/required.h"
#include "updates/release/download.h"

namespace {

using tovi::testing::header_of;
using tovi::testing::MinisignSigner;
using tovi::testing::ReleaseServer;
using tovi::updates::AvailableUpdate;
using tovi::updates::download_package;

// The fixture fills the package with 300 KiB plus 7 bytes from a fixed arithmetic formula, so the
// content is the same on every run and not uniform. It writes the package into the server's folder
// and signs it with a trusted comment naming version 0.9.0, the version update_for announces.
class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        TOVI_REQUIRE(ReleaseServer::unavailable());
        TOVI_REQUIRE(MinisignSigner::unavailable());
        server = std::make_unique<ReleaseServer>();
        signer = std::make_unique<MinisignSigner>();
        package.resize(300 * 1024 + 7);
        for (std::size_t i = 0; i < package.size(); ++i) {
            package[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        }
        package_file = server->dir() / "package.tar.gz";
        std::ofstream(package_file, std::ios::binary)
            .write(reinterpret_cast<const char*>(package.data()),
                   static_cast<std::streamsize>(package.size()));
        signature = signer->sign(package, "timestamp:1717245000\tfile:tovi.tar.gz\tversion:0.9.0");
    }

    // The signature and public key come from the same signer, so verification fails only when the
    // body or the signed version differs.
    AvailableUpdate update_for(const std::string& path) {
        AvailableUpdate u;
        u.version = "0.9.0";
        u.current_version = "0.8.0";
        u.target_key = "darwin-x86_64-app";
        u.package_url = *tovi::url::parse(server->url(path));
        u.signature = signature;
        u.transfer.insecure_transport = true;
        u.verification.pubkey = signer->pubkey_base64();
        return u;
    }

    std::unique_ptr<ReleaseServer> server;
    std::unique_ptr<MinisignSigner> signer;
    std::vector<std::uint8_t> package;
    std::filesystem::path package_file;
    std::string signature;
};

// The bytes must equal the package, the chunk sizes must add up to its size, and the total
// reported must equal the announced length. on_complete must run exactly once, and the request
// must ask for application/octet-stream.
TEST_F(Download, VerifiedPackageWithProgress) {
    server->route("/p", {{"body_file", package_file.string()}});
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    int completions = 0;
    tovi::updates::DownloadProgress progress;
    progress.on_chunk = [&](std::size_t n, std::optional<std::uint64_t> t) {
        chunks.push_back(n);
        total = t;
    };
    progress.on_complete = [&] { ++completions; };

    auto bytes = download_package(update_for("/p"), progress);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(*bytes, package);
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::size_t{0}), package.size());
    EXPECT_EQ(total, package.size());
    EXPECT_EQ(completions, 1);

    auto requests = server->requests_for("/p");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header_of(requests[0], "Accept"), "application/octet-stream");
    EXPECT_EQ(header_of(requests[0], "User-Agent"), "tovi-updater/0.8.0");
}

TEST_F(Download, ContentLengthIsForProgressOnly) {
    // Missing, or a number too large to mean anything: the body simply runs
    // to the end of the connection and no total is reported.
    for (const char* length : {"omit", "99999999999999999999999"}) {
        SCOPED_TRACE(length);
        server->route("/p", {{"body_file", package_file.string()}, {"content_length", length}});
        // Starts at 1 so that EXPECT_FALSE(total) shows a chunk callback overwrote it with no
        // value.
        std::optional<std::uint64_t> total = 1;
        tovi::updates::DownloadProgress progress;
        progress.on_chunk = [&](std::size_t, std::optional<std::uint64_t> t) { total = t; };
        auto bytes = download_package(update_for("/p"), progress);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(*bytes, package);
        EXPECT_FALSE(total);
    }
}

TEST_F(Download, MalformedContentLengthIsATransferError) {
    // Without a readable length the message's end is unknown, so the HTTP
    // layer refuses the response; that is an ordinary transfer error, never
    // a crash or an allocation sized by the header.
    server->route("/p", {{"body_file", package_file.string()}, {"content_length", "many bytes"}});
    auto result = download_package(update_for("/p"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Invalid Content-Length: value");
}

TEST_F(Download, OverstatedContentLengthFailsCleanly) {
    // Announces more than it sends: past the package bound it is refused on
    // its word (no 200 GB buffer is attempted); within the bound the short
    // body is a transfer error.
    struct Case {
        std::string length;
        const char* message;
    };
    // The first length is far past the 256 MiB bound. The second, 256 << 20 | 1, is one byte past
    // it. Both are refused on the header alone. The third is within the bound, so the read goes
    // ahead and ends short when the connection closes.
    const Case cases[] = {
        {"200000000000", "The update package is larger than 256 MiB"},
        {std::to_string(256u << 20 | 1), "The update package is larger than 256 MiB"},
        {std::to_string(package.size() + 1000), "transfer closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        server->route("/p", {{"body_file", package_file.string()}, {"content_length", c.length}});
        auto result = download_package(update_for("/p"));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(c.message), std::string::npos)
            << result.error().message;
    }
}

// A status outside success is refused and named in the message, with its reason phrase when it is
// a known one and only the number for 599. A 302 is reported like any other refusal.
TEST_F(Download, RefusedStatusesNameTheStatus) {
    struct Case {
        int status;
        const char* message;
    };
    const Case cases[] = {
        {404, "`Download request failed with status: 404 Not Found`"},
        {500, "`Download request failed with status: 500 Internal Server Error`"},
        {302, "`Download request failed with status: 302 Found`"},  // no Location to follow
        {599, "`Download request failed with status: 599`"},
    };
    for (const auto& c : cases) {
        server->route("/p", {{"status", c.status}, {"body", "nope"}});
        auto result = download_package(update_for("/p"));
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error().message, c.message);
    }
}

// A single flipped bit halfway through fails the signature check with an exact message. A
// connection dropped mid-body fails as a transfer error. A closed port must give some non-empty
// error.
TEST_F(Download, AlteredOrCutPackagesAreRefused) {
    auto altered = package;
    altered[altered.size() / 2] ^= 0x01;
    const auto altered_file = server->dir() / "altered.tar.gz";
    std::ofstream(altered_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(altered.data()),
               static_cast<std::streamsize>(altered.size()));
    server->route("/altered", {{"body_file", altered_file.string()}});
    auto result = download_package(update_for("/altered"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The signature verification failed");

    server->route("/cut", {{"body_file", package_file.string()}, {"drop", "mid_body"}});
    result = download_package(update_for("/cut"));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("transfer closed"), std::string::npos)
        << result.error().message;

    auto unreachable = update_for("/p");
    unreachable.package_url = *tovi::url::parse(
        "http://127.0.0.1:" + std::to_string(tovi::testing::closed_port()) + "/p");
    result = download_package(unreachable);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
}

// The signature is valid for these bytes, but its trusted comment names version 1.0.0 while the
// update is 0.9.0, so it is refused and the message names the signed version.
TEST_F(Download, SignatureForAnotherVersionIsRefused) {
    server->route("/p", {{"body_file", package_file.string()}});
    auto u = update_for("/p");
    u.signature = signer->sign(package, "version:1.0.0");
    auto result = download_package(u);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("signed for version 1.0.0"), std::string::npos)
        << result.error().message;
}

}  // namespace
