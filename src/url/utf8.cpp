/*
 * An empty string counts as ASCII, since no byte has the high bit set.
 */
#include "url/utf8.h"

namespace tovi::url {

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace tovi::url
