#include "updates/release/verify_update.h"

#include "updates/signatures/verify.h"

namespace tovi::updates {

UpdateResult<void> verify_package(const AvailableUpdate& update,
                                  std::span<const std::uint8_t> package) {
    return verify_package_signature(package, update.signature, update.version, update.verification);
}

}  // namespace tovi::updates
