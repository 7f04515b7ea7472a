// The desktop host: the windows "main" and "splashscreen" as GTK windows, each showing the embedded
// interface in a WebKitGTK web view.
//
// - The embedded files are served under the custom scheme "veldcrawl://localhost/", registered with
//   WebKit as a secure scheme; HTML answers carry the content-security policy.
// - Every web view is locked down to the interface: no developer tools, no context menu, no
//   navigation away from the application's origin, no new windows, and no browser shortcut keys
//   (matched on the Latin layout, so that they do not depend on the keyboard layout in use).
// - Pages reach the core through a script message handler of the top frame only; a call is answered
//   only while the web view shows one of the application's own pages, and the calling window is
//   always the window that owns the web view, never a name the page supplies.
// - Five seconds after the splash page has finished loading, the splash window is closed and the
//   main window is shown and given the focus.
#pragma once

#include "app/command_table.hpp"
#include "config/app_config.hpp"

namespace veldcrawl::shell {

// True when GTK can open a display (gtk_init_check succeeds); the desktop host needs one.
[[nodiscard]] bool desktop_display_available();

// Creates the windows of the configuration ("main" hidden, "splashscreen" visible), runs the setup
// hook, applies the lock-down to every web view and runs the GTK main loop on the calling thread.
// Returns 0 once the last window has closed. Fatal errors end the process: a failed setup hook with
// the start-up exit code, a web view that cannot be locked down with exit code 1.
int run_desktop_host(config::AppContext& context, app::ManagedState& state);

}  // namespace veldcrawl::shell
