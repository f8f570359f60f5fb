#pragma once
// The one error value of the update check, download, verification and
// installation: a message text, handed to the page unchanged.

#include <string>

#include "base/expected.h"

namespace tovi::updates {

struct UpdateError {
    std::string message;
};

template <class T>
using UpdateResult = Expected<T, UpdateError>;

inline Unexpected<UpdateError> update_error(std::string message) {
    return {UpdateError{std::move(message)}};
}

}  // namespace tovi::updates
