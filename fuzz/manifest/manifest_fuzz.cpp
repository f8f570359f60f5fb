// Any response body: the JSON reader with duplicate-key tracking and the
// release manifest decoder answer with a value or an error, never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/json_document.h"
#include "updates/release/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = tovi::config::parse_json_document(text);
    if (!document) return 0;
    auto manifest = tovi::updates::decode_release_manifest(document->value);
    if (!manifest) return 0;
    for (const char* key : {"darwin-x86_64-app", "darwin-x86_64", "linux-x86_64"}) {
        if (auto package = tovi::updates::package_for(*manifest, key)) {
            (void)package->url.href();
        }
    }
    (void)manifest->version.to_string();
    return 0;
}
