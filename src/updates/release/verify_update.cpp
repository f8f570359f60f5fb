#include "updates/release/verify_update.h"

#include "net/printable_excerpt.h"
#include "updates/signatures/verify.h"

namespace tovi::updates {

UpdateResult<void> verify_package(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> package) {
    auto verified =
        verify_package_signature(package, update.signature, update.version, update.verification);
    if (verified) return verified;
    // A signature that does not decode is quoted whole by the verifier, and
    // it is the manifest's text: up to the size of the manifest.
    std::string message = verified.error().message;
    if (const auto at = message.find(update.signature);
        !update.signature.empty() && at != std::string::npos) {
        message.replace(at, update.signature.size(), net::printable_excerpt(update.signature, 64));
    }
    return update_error(std::move(message));
}

}  // namespace tovi::updates
