#pragma once
// Outside text put into markup: the offline page's HTML, the body of a
// desktop notice (which notification services may read as markup). The
// text shows as written, never as a tag, a link or an entity.

#include <string>
#include <string_view>

namespace tovi::text {

// Whether quotes are escaped too: needed where the text may stand in an
// attribute value ("&quot;", "&#39;"); left as they are in element text,
// where some notification services would show an entity they do not know.
enum class Quotes { kept, escaped };

// `text` with '&', '<' and '>' (and the quotes, when asked) as entities.
std::string escape_markup(std::string_view text, Quotes quotes);

}  // namespace tovi::text
