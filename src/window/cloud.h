#pragma once
// The resolved cloud endpoint, registered once by the setup hook and read
// by navigation.

#include "url/url.h"

namespace tovi::window {

struct Cloud {
    url::Url url;  // absolute, WHATWG-serialised ("http://localhost:8888/")
};

}  // namespace tovi::window
