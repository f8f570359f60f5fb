#pragma once
// Unicode Normalization Form C, for the code points that domain-to-ASCII
// can meet after its mapping step.

#include <string>
#include <string_view>

namespace tovi::url {

// NFC of `text`: canonical decomposition, canonical ordering, canonical
// composition. Linear apart from sorting runs of combining marks.
std::u32string to_nfc(std::u32string_view text);

bool is_nfc(std::u32string_view text);

}  // namespace tovi::url
