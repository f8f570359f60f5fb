#pragma once
// Windows, each holding one web view, found by their label.
//
// A Window is a cheap handle: copies refer to the same native window. The
// shell owns the native window; once the user closes it every operation on
// a handle answers an error and App::find_window no longer finds it. The
// program keeps no handle and looks a window up by label each time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "shell/error.h"
#include "url/url.h"

namespace tovi::shell {

class App;

namespace detail {
struct WindowCore;
}

class Window {
  public:
    const std::string& label() const;

    // Web view operations. They hand the work to the web view and return at
    // once; the page loads, runs or reloads after they return.
    Expected<void, ShellError> navigate(const url::Url& url) const;
    Expected<void, ShellError> eval(std::string_view script) const;  // result not awaited
    Expected<void, ShellError> reload() const;

    // Shows the window (out of minimised too), raises it and gives it the
    // focus: the user asked for it by starting the program again.
    Expected<void, ShellError> present() const;

    // The page zoom (1.0: as the page is made; CSS pixels grow with it), kept
    // within [zoom_min, zoom_max] of window_memory/window_state.h. A remembered
    // window keeps it for the next start.
    double zoom() const;
    Expected<void, ShellError> set_zoom(double zoom) const;

    // Opens the window's find bar with the keys in its entry: typing finds
    // in the page, Enter and Shift+Enter step through the matches, Escape
    // closes it.
    Expected<void, ShellError> find_in_page() const;

    // The URL of the document the web view shows now ("" before the first
    // load commits).
    std::string current_url() const;

    bool is_open() const;

    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
    const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

  private:
    std::shared_ptr<detail::WindowCore> core_;
};

// What a new-window handler answers. Nothing in this program opens a second
// window, so denying (no window, no web view, the opener stays on its page)
// is the only answer the shell carries out.
enum class NewWindowDecision { deny };

// Called on the main thread for every request of the page to open a new
// window (script window.open, with or without a user gesture, and links
// with target _blank). The URL is already parsed; a request whose URL our
// parser refuses is denied without calling the handler.
using NewWindowHandler = std::function<NewWindowDecision(const url::Url& url)>;

struct Size {
    double width = 0;  // logical pixels
    double height = 0;
};

class WindowBuilder {
  public:
    // A window labelled `label` whose web view starts on `url` (an external
    // address: the shell serves no content of its own).
    WindowBuilder(App app, std::string label, url::Url url);
    ~WindowBuilder();
    WindowBuilder(WindowBuilder&&) noexcept;

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(Size size);
    WindowBuilder& min_inner_size(Size size);
    WindowBuilder& on_new_window(NewWindowHandler handler);
    // The window is remembered between starts under `name` in the app's
    // data folder: size, place, maximized and full screen, page zoom, fitted
    // to the monitors present when it comes back. Without it every start
    // begins at inner_size.
    WindowBuilder& remember_as(std::string name);

    // Creates and shows the window and starts loading its URL. Fails when
    // the label is taken or the shell is not running.
    Expected<Window, ShellError> build();

  private:
    struct Options;
    std::unique_ptr<Options> options_;
};

}  // namespace tovi::shell
