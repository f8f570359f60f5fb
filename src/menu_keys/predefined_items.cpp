/*
 * Fixed tables, one switch per question, map each predefined item kind to its label, its shortcut
 * and whether it works on this desktop. The small helpers build Control accelerators and mark them
 * either bound or only shown.
 */
#include "menu_keys/predefined_items.h"

namespace tovi::menu_keys {

using shell::PredefinedKind;
namespace {

// Key names are lower-case keysym names, and `shift` adds Shift, so redo becomes Control+Shift+z.
Accelerator control(std::string key, bool shift = false) {
    return Accelerator{.control = true, .shift = shift, .key = std::move(key)};
}

PredefinedShortcut bound(Accelerator accelerator) {
    return PredefinedShortcut{std::move(accelerator), true};
}

PredefinedShortcut shown(Accelerator accelerator) {
    return PredefinedShortcut{std::move(accelerator), false};
}

}  // namespace

std::string predefined_label(PredefinedKind kind, std::string_view app_name) {
    const std::string name(app_name);
    switch (kind) {
        case PredefinedKind::about:
            return "About " + name;
        case PredefinedKind::hide:
            return "Hide " + name;
        case PredefinedKind::hide_others:
            return "Hide Others";
        case PredefinedKind::show_all:
            return "Show All";
        case PredefinedKind::quit:
            return "Quit " + name;
        case PredefinedKind::undo:
            return "Undo";
        case PredefinedKind::redo:
            return "Redo";
        case PredefinedKind::cut:
            return "Cut";
        case PredefinedKind::copy:
            return "Copy";
        case PredefinedKind::paste:
            return "Paste";
        case PredefinedKind::select_all:
            return "Select All";
        case PredefinedKind::fullscreen:
            return "Toggle Full Screen";
        case PredefinedKind::minimize:
            return "Minimize";
        case PredefinedKind::maximize:
            return "Maximize";
        case PredefinedKind::close_window:
            return "Close Window";
        case PredefinedKind::separator:
            break;
    }
    // Separators, and any value outside the listed kinds, get an empty label.
    return {};
}

std::optional<PredefinedShortcut> predefined_shortcut(PredefinedKind kind) {
    switch (kind) {
        case PredefinedKind::quit:
            // Quit, close and full screen are bound, so the menu takes these keys ahead of the
            // page; the editing keys below are only shown, so the page's text fields handle them
            // first.
            return bound(control("q"));
        case PredefinedKind::close_window:
            return bound(control("w"));
        case PredefinedKind::fullscreen:
            // Full screen takes F11 alone: every modifier flag keeps its default of false.
            return bound(Accelerator{.key = "F11"});
        case PredefinedKind::undo:
            return shown(control("z"));
        case PredefinedKind::redo:
            return shown(control("z", true));
        case PredefinedKind::cut:
            return shown(control("x"));
        case PredefinedKind::copy:
            return shown(control("c"));
        case PredefinedKind::paste:
            return shown(control("v"));
        case PredefinedKind::select_all:
            return shown(control("a"));
        // About, hide, hide others, show all, minimize, maximize and separator carry no shortcut.
        default:
            return std::nullopt;
    }
}

bool predefined_available(PredefinedKind kind) {
    // Every other kind, the separator included, counts as available.
    return kind != PredefinedKind::hide_others && kind != PredefinedKind::show_all;
}

}  // namespace tovi::menu_keys
