#pragma once
// The main window, the shell's only one: the cloud page at 1280 x 820 at the
// first start (then as the user left it), with the link policy deciding
// every new-window request.

#include <string_view>

#include "base/expected.h"
#include "shell/app.h"
#include "url/url.h"

namespace tovi::window {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view main_title = "Tovi";
inline constexpr shell::Size main_inner_size{1280, 820};
inline constexpr shell::Size main_min_inner_size{760, 520};
// In the app's data folder, beside the website data.
inline constexpr std::string_view main_state_file = "window-state.json";

// Builds the window on `endpoint`; the shell keeps it, found again by label.
Expected<void, shell::ShellError> create_main_window(const shell::App& app,
                                                     const url::Url& endpoint);

}  // namespace tovi::window
