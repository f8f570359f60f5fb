/*
 * Escapes outside text for markup byte by byte, so multi-byte UTF-8 characters pass through
 * unchanged.
 */
#include "text/markup.h"

namespace tovi::text {

std::string escape_markup(std::string_view text, Quotes quotes) {
    std::string out;
    // Only the input size is reserved; each escaped byte adds up to five more.
    out.reserve(text.size());
    const bool escape_quotes = quotes == Quotes::escaped;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"' && escape_quotes) {
            out += "&quot;";
        } else if (c == '\'' && escape_quotes) {
            out += "&#39;";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tovi::text
