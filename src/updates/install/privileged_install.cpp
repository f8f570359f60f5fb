#include "updates/install/privileged_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/privileged_swap.h"
#include "os/read_file.h"
#include "updates/install/bundle_manifest.h"
#include "updates/install/install.h"
#include "updates/signatures/verify.h"
#include "updates/version.h"

namespace tovi::updates {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "install";
constexpr std::size_t kMaxSignatureSize = 64 * 1024;

// The whole file, never through a symbolic link (the helper runs as root
// and the user names the paths). Read once, into memory: what is verified
// is exactly what is installed, whatever happens to the file afterwards.
UpdateResult<std::string> read_request_file(const fs::path& path, std::size_t limit) {
    auto content = os::read_regular_file(path, limit);
    if (!content) return update_error(path.string() + " " + content.error().reason);
    return std::move(*content);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Expected<void, std::string> write_private(const fs::path& path,
                                          std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(path.string() + ": " + std::strerror(errno));
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            return unexpected(path.string() + ": " + std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return unexpected(path.string() + ": " + std::strerror(errno));
    return {};
}

// The helper runs as root, so it must be one that only an administrator
// could have put there: the copy inside the installed bundle (which lies in
// a folder the user may not write, or we would not be here), owned by root
// and writable by nobody else, in a folder that is the same. The new
// package's copy is not used: the user could change it before it runs.
Expected<fs::path, std::string> trusted_helper(const fs::path& bundle) {
    const fs::path helper = fs::absolute(bundle) / "tovi-swap";
    struct stat st {};
    if (::lstat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return unexpected("no swap helper at " + helper.string());
    struct stat folder {};
    if (st.st_uid != 0 || (st.st_mode & 022) != 0 || ::stat(bundle.c_str(), &folder) != 0 ||
        folder.st_uid != 0 || (folder.st_mode & 022) != 0)
        return unexpected("the swap helper " + helper.string() +
                          " could be changed by others than the administrator");
    return helper;
}

}  // namespace

std::vector<std::string> privileged_arguments(const PrivilegedRequest& request) {
    return {std::string(kCommand),           request.bundle.string(), request.package_file.string(),
            request.signature_file.string(), request.version,         request.target_key};
}

UpdateResult<PrivilegedRequest> parse_privileged_request(std::span<const std::string> args) {
    if (args.size() != 6 || args[0] != kCommand)
        return update_error("usage: tovi-swap install BUNDLE PACKAGE SIGNATURE VERSION TARGET");
    for (std::size_t i = 1; i < 4; ++i)
        if (args[i].empty() || args[i].front() != '/')
            return update_error("paths must be absolute: " + args[i]);
    return PrivilegedRequest{args[1], args[2], args[3], args[4], args[5]};
}

Expected<void, std::string> request_privileged_install(const AvailableUpdate& update,
                                                       std::span<const std::uint8_t> package,
                                                       const fs::path& private_folder) {
    auto helper = trusted_helper(update.bundle_path);
    if (!helper) return unexpected(helper.error());
    PrivilegedRequest request{fs::absolute(update.bundle_path), private_folder / "package.tar.gz",
                              private_folder / "package.minisig.b64", update.version,
                              update.target_key};
    if (auto written = write_private(request.package_file, package); !written) return written;
    if (auto written = write_private(request.signature_file, bytes_of(update.signature)); !written)
        return written;
    return os::run_as_administrator(*helper, privileged_arguments(request));
}

UpdateResult<void> install_as_administrator(const PrivilegedRequest& request,
                                            const AdministratorSettings& settings) {
    // The folder holding the bundle must be the administrator's too: whoever
    // may write it could swap the paths under us between unpack and swap,
    // and could replace the bundle anyway.
    struct stat parent {};
    const fs::path folder = request.bundle.parent_path();
    if (::stat(folder.c_str(), &parent) != 0 || parent.st_uid != 0 || (parent.st_mode & 022) != 0)
        return update_error(folder.string() +
                            " could be changed by others than the administrator; not installing "
                            "into it with administrator rights");
    auto package = read_request_file(request.package_file, max_privileged_package_size);
    if (!package) return unexpected(package.error());
    auto signature = read_request_file(request.signature_file, kMaxSignatureSize);
    if (!signature) return unexpected(signature.error());
    const std::string& signature_text = *signature;
    if (auto verified = verify_package_signature(bytes_of(*package), signature_text,
                                                 request.version, settings.verification);
        !verified)
        return verified;

    // The user chose the version on the command line: a validly signed old
    // release must not be replayed over a newer install with root's help.
    auto installed = read_bundle_manifest(request.bundle);
    if (!installed) return unexpected(installed.error());
    auto from = parse_version(strip_leading_v(installed->version));
    auto to = parse_version(strip_leading_v(request.version));
    if (!from || !to)
        return update_error("the installed or the announced version is not a version");
    if (!is_newer_release(*to, *from, settings.allow_downgrades))
        return update_error("version " + to->to_string() + " is not newer than the installed " +
                            from->to_string());

    AvailableUpdate update;
    update.version = to->to_string();
    update.current_version = from->to_string();
    update.target_key = request.target_key;
    update.signature = signature_text;
    update.verification = settings.verification;
    update.bundle_path = request.bundle;
    update.identifier = settings.identifier;
    InstallOperations ops = system_install_operations();
    // Already root: a refusal now is final, not a reason to ask again.
    ops.privileged_install = nullptr;
    return install_package(update, bytes_of(*package), ops);
}

}  // namespace tovi::updates
