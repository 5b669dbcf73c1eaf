#pragma once

// Starting the glasses link at program start: creates the shared
// QXHIDManager, which opens the link through the HID service the program's
// world installed, and writes the glasses' reported levels to the session
// log. Call once, on the main thread, with the program's runtime current;
// attach and replies follow on the main queue.
void startGlassesLink();
