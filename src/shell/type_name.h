#pragma once
// Readable C++ type names ("tovi::window::Cloud", not "N4tovi6window5CloudE")
// for the messages of the state registry.

#include <string>
#include <typeinfo>

namespace tovi::shell {

std::string demangled_name(const std::type_info& type);

template <class T>
std::string type_name() {
    return demangled_name(typeid(T));
}

}  // namespace tovi::shell
