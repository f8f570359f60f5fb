/*
 * Turns the command line into the one action the program takes before opening a window. A first
 * pass sets a flag for each known option and remembers only the first unknown one, skipping links
 * and the window's own switches. A fixed order of precedence then picks the action: an unknown
 * option, then help, version and update status, then the checks on how register, unregister,
 * --system and --replace-edited combine. Anything else leaves the action at run. usage_text builds
 * the matching help text.
 */
#include "desktop/options.h"

#include <algorithm>

namespace tovi::desktop {

Options read_options(const std::vector<std::string>& args,
                     std::span<const std::string_view> window_switches) {
    Options options;
    bool registering = false, unregistering = false, help = false, version = false;
    bool update_status = false;
    std::string unknown;
    // Starts at 1 to skip the program path.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", any argument without a leading dash (a link) and the window's switches are
        // passed over here, so they never cause a usage error.
        if (arg.size() < 2 || arg.front() != '-' ||
            std::find(window_switches.begin(), window_switches.end(), arg) != window_switches.end())
            continue;
        // Matches are exact: "--help=1" or "--Register" count as unknown.
        if (arg == "--help" || arg == "-h")
            help = true;
        else if (arg == "--version")
            version = true;
        else if (arg == "--update-status")
            update_status = true;
        else if (arg == "--register")
            registering = true;
        else if (arg == "--unregister")
            unregistering = true;
        else if (arg == "--system")
            options.system = true;
        else if (arg == "--replace-edited")
            options.replace_edited = true;
        else if (unknown.empty())
            unknown = arg;
    }
    if (!unknown.empty()) {
        // Echoed to a terminal: printable ASCII only, so that no escape
        // sequence in a caller's argument reaches it.
        std::string shown;
        for (unsigned char c : unknown.substr(0, 100))
            shown += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
        // The whole Options is reset, so a usage error never carries --system or --replace-edited
        // along.
        options = {Action::usage_error, false, false, "unknown option " + shown};
    } else if (help) {
        // Help wins over every other option: "--help --register --unregister" prints help rather
        // than the conflict.
        options.action = Action::help;
    } else if (version) {
        options.action = Action::version;
    } else if (update_status) {
        options.action = Action::update_status;
    } else if (registering && unregistering) {
        // Checked before --replace-edited, so "--register --unregister --replace-edited" reports
        // this conflict.
        options = {Action::usage_error, false, false,
                   "--register and --unregister exclude each other"};
    } else if (options.replace_edited && !registering) {
        // With --unregister it would read as a promise to remove edited files.
        options = {Action::usage_error, false, false, "--replace-edited goes with --register"};
    } else if (registering) {
        // Here --system and --replace-edited stay as read; with --unregister only --system can be
        // set, since --replace-edited without --register was refused above.
        options.action = Action::register_desktop;
    } else if (unregistering) {
        options.action = Action::unregister_desktop;
    } else if (options.system) {
        // Alone it would silently start the window.
        options = {Action::usage_error, false, false,
                   "--system goes with --register or --unregister"};
    }
    // With no options at all, or only links and window switches, the action stays run.
    return options;
}

// `program` fills the usage lines and `name` the sentences about the app.
std::string usage_text(std::string_view program, std::string_view name) {
    const std::string p(program), n(name);
    return "Usage: " + p + " [--dev] [LINK...]\n" +  //
           "       " + p + " --register [--replace-edited] | --unregister [--system]\n" +
           "       " + p + " --help | --version | --update-status\n" + "\n" + n +
           " shows the Cloud in one window. A second start hands its links to the\n" +
           "window that is open and ends.\n" + "\n" +
           "  LINK          an address on the Cloud, or tovi:PATH (tovi:/account):\n" +
           "                the window goes there; another web or mail address\n" +
           "                opens in the browser or mail program\n" +
           "  --dev         show http://localhost:8888/ instead of the Cloud\n" +
           "  --register    add " + n + " to the desktop's applications for this user\n" +
           "                (launcher entry, icons, handler of tovi: links)\n" +
           "  --replace-edited\n" +
           "                with --register: also replace a launcher entry or icon\n" +
           "                edited since it was registered (kept otherwise)\n" +
           "  --unregister  remove what --register wrote\n" +
           "  --system      with either: for every user (run as root)\n" +
           "  --version     print the version\n" +
           "  --update-status  print what the updater knows: version, bundle, endpoints\n" +
           "                and their route, the last check, a waiting release, a\n" +
           "                trial, bad releases, the rollout position (no network)\n" +
           "  --help        print this text\n" + "\n" +
           "TOVI_CLOUD_URL=URL shows URL instead of the Cloud.\n";
}

}  // namespace tovi::desktop
