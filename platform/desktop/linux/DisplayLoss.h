#pragma once

// The loss of the X server (a display server that crashed, a forwarded
// display that dropped, a logout that ends the server before its clients),
// once for the whole process: every connection to the server sees it, each
// on its own thread, but it is reported once and the application quits
// once, from its main thread. Includes no X11 header, so toolkit code may
// include it.

#include <functional>

namespace platform::desktop {

// Whether any connection of the process found the X server gone.
bool displayLost();

// Records the loss. The first report logs it (one line) and runs the
// handler on the reporting thread; later ones do nothing.
void reportDisplayLost();

// The handler the first report runs; at once when the loss was already
// reported. It runs on whichever thread saw the loss first, so it should
// only hand over to the main thread.
void setDisplayLostHandler(std::function<void()> handler);

// Gives a connection the toolkit opened through Xlib (an X11 `Display*`)
// the exit handler ours have: the thread that sees the loss on it goes on
// with empty answers instead of ending the process where it stands.
void guardToolkitDisplay(void* display);

}  // namespace platform::desktop
