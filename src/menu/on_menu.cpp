/*
 * Routes menu events to the main window's page. on_menu finds the window labelled
 * window::main_label and looks the event id up in menu_commands, then runs that command's
 * PageAction. install_menu builds and sets the bar, then registers on_menu as the handler for
 * every menu event.
 */
#include "menu/on_menu.h"

#include "menu/commands.h"
#include "menu/menu_bar.h"
#include "window/main_window.h"
#include "window/navigation.h"
#include "window_memory/window_state.h"

namespace tovi::menu {

void on_menu(const shell::App& app, shell::MenuEvent event) {
    // This check comes first, so while the main window is absent every item does nothing, go_to
    // included, even though go_to takes the app rather than the window.
    auto main = app.find_window(window::main_label);
    if (!main) return;
    const MenuCommand* command = find_menu_command(event.id);
    if (!command) return;
    switch (command->action) {
        case PageAction::go_to:
            window::go_to(app, command->argument);
            break;
        case PageAction::eval:
            (void)main->eval(command->argument);
            break;
        case PageAction::reload:
            (void)main->reload();
            break;
        // Zooming in and out steps from the window's current zoom through window_memory's steps;
        // reset sets exactly 1.0.
        case PageAction::zoom_in:
            (void)main->set_zoom(window_memory::zoom_step_in(main->zoom()));
            break;
        case PageAction::zoom_out:
            (void)main->set_zoom(window_memory::zoom_step_out(main->zoom()));
            break;
        case PageAction::zoom_reset:
            (void)main->set_zoom(1.0);
            break;
        case PageAction::find:
            (void)main->find_in_page();
            break;
    }
}

Expected<void, shell::ShellError> install_menu(const shell::App& app) {
    if (auto installed = shell::set_menu(app, menu_bar()); !installed) return installed;
    // The handler uses the app it is handed rather than capturing `app`, so the lambda holds no
    // reference that could outlive the call.
    shell::on_menu_event(app, [](const shell::App& owner, shell::MenuEvent event) {
        on_menu(owner, std::move(event));
    });
    return {};
}

}  // namespace tovi::menu
