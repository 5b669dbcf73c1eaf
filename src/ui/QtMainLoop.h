#pragma once

#include <QObject>
#include <QTimer>

#include "runtime/Runtime.h"

// Runs the runtime's main queue inside Qt's event loop: blocks handed to the
// main queue wake the loop, and the next delayed block is waited for with a
// timer. The runtime itself knows nothing of Qt.
class QtMainLoop final : public QObject {
public:
    explicit QtMainLoop(rt::Runtime& runtime, QObject* parent = nullptr);
    ~QtMainLoop() override;

    // Runs what is due now and arms the timer for what comes later.
    void drain();

private:
    rt::Runtime& runtime_;
    QTimer timer_;
};
