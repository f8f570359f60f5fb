#pragma once
// Shared state keyed by type: the program registers a value once with
// manage<T>() and fetches it anywhere with state<T>(). Values live until the
// process ends (the update watcher may still hold a reference while the
// main loop winds down), and a registered value is never replaced, so a
// reference from state<T>() stays valid. Safe to use from any thread.
//
// Fetching a type that was never registered is a programming error: the
// process stops with "state() called before manage() for <type>" and
// status 101.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>

#include "shell/type_name.h"

namespace tovi::shell {

class StateRegistry {
  public:
    // Registers `value` under T. Returns false and keeps the earlier value
    // when T is already registered.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (!inserted) return false;
        it->second = std::make_shared<T>(std::move(value));
        return true;
    }

    template <class T>
    T* try_state() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    template <class T>
    T& state() const {
        if (T* value = try_state<T>()) return *value;
        missing_state(type_name<T>());
    }

  private:
    [[noreturn]] static void missing_state(const std::string& type);

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tovi::shell
