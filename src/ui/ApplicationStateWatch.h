#pragma once

// The application's activation and resignation as the runtime's lifecycle
// notifications: Qt's application state (focus on one of the program's
// windows, or none) is followed, and each change between active and not
// active is posted once as "did become active" or "will resign active". The
// launch itself posts the first activation, so the watch starts out active.
// Install on the main thread with the Qt application made.
void installApplicationStateWatch();
void removeApplicationStateWatch();
// What the watch does with a new Qt application state (Qt::ApplicationState).
void applicationStateDidChange(int state);
