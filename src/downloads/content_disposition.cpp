/*
 * Takes the disposition type before the first semicolon, trims the blanks around it and compares
 * it to "attachment" without regard to letter case.
 */
#include "downloads/content_disposition.h"

#include <algorithm>
#include <cctype>

namespace tovi::downloads {

bool is_attachment(std::string_view content_disposition) {
    std::string_view type = content_disposition.substr(0, content_disposition.find(';'));
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
    };
    while (!type.empty() && blank(type.front())) type.remove_prefix(1);
    while (!type.empty() && blank(type.back())) type.remove_suffix(1);
    constexpr std::string_view attachment = "attachment";
    // The two-range std::equal also requires equal lengths, so "attachments" fails while "
    // Attachment ; filename=x" trims to "Attachment" and passes; only the header's letters are
    // lowered, since the constant is already lower case.
    return std::equal(
        type.begin(), type.end(), attachment.begin(), attachment.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace tovi::downloads
