#pragma once

// While a menu of the application (a QMenu) is open the hot keys step aside
// (the menu holds the keyboard), and the key events that reach the menu go
// to the hot keys instead; one that a hot key takes is consumed. Installs one
// application event filter; call on the main thread with the Qt application
// made.
void installMenuKeyWatch();
void removeMenuKeyWatch();
