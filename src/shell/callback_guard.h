#pragma once
// Functions that GLib, GTK and WebKit call from C: signal handlers, idle
// sources, weak-reference notifications. An exception must not unwind
// through their C frames (the process would end there), so each is handed
// over as guarded<fn>: a function with fn's signature that reports on
// stderr what fn threw, answers a fallback and lets the shell carry on.
//
//     g_signal_connect(view, "load-changed", G_CALLBACK(guarded<on_load_changed>), data);
//     g_signal_connect(view, "print", G_CALLBACK((guarded<on_print, TRUE>)), data);

#include <string_view>
#include <type_traits>

namespace tovi::shell {

// The fallback of a callback whose function threw: the return type's zero
// (FALSE, nullptr, G_SOURCE_REMOVE), unless guarded<> names another one.
struct ZeroFallback {};

// Writes "<callback> failed: <what>; carrying on" on stderr for the
// exception being handled; `signature` is the guard's __PRETTY_FUNCTION__.
void report_callback_failure(std::string_view signature) noexcept;

// The guarded function's name out of the guard's __PRETTY_FUNCTION__
// ("on_print" out of "... R (* Fn)(Args ...) = tovi::{anonymous}::on_print;
// ..."); the whole text when it names none.
std::string_view guarded_function_name(std::string_view signature) noexcept;

template <auto Fn, auto Fallback = ZeroFallback{}>
struct Guard;

template <class R, class... Args, R (*Fn)(Args...), auto Fallback>
struct Guard<Fn, Fallback> {
    static R call(Args... args) noexcept {
        try {
            return Fn(args...);
        } catch (...) {
            report_callback_failure(__PRETTY_FUNCTION__);
        }
        using F = std::remove_cv_t<decltype(Fallback)>;
        if constexpr (std::is_void_v<R>) {
            return;
        } else if constexpr (std::is_same_v<F, ZeroFallback>) {
            return R{};
        } else if constexpr (std::is_invocable_r_v<R, F, Args...>) {
            // A function that settles what the callback left undone (it must
            // not throw).
            return Fallback(args...);
        } else {
            return static_cast<R>(Fallback);
        }
    }
};

// `Fn` behind a catch-everything boundary; `Fallback` is the answer after it
// threw: a value, or a function taking the callback's arguments.
template <auto Fn, auto Fallback = ZeroFallback{}>
inline constexpr auto guarded = &Guard<Fn, Fallback>::call;

}  // namespace tovi::shell
