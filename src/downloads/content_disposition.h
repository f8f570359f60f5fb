#pragma once
// Whether a response asks to be saved rather than shown: its
// Content-Disposition is "attachment" (letter case and parameters aside),
// the same reading WebKit gives it when it turns a response into a download.

#include <string_view>

namespace tovi::downloads {

bool is_attachment(std::string_view content_disposition);

}  // namespace tovi::downloads
