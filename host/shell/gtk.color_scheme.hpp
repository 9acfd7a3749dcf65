#pragma once
// The desktop's light or dark preference, carried into the web views' prefers-color-scheme.

namespace shell {

/// Follows the desktop's colour scheme from now on (main thread, after GTK is initialised): the XDG
/// desktop portal's "color-scheme" where a portal answers, GTK's own prefer-dark setting otherwise.
void follow_desktop_color_scheme();

}  // namespace shell
