// The program's entry point: it makes the real runtime on the main thread,
// installs the platform backends, announces that launching has finished and
// runs the main loop until SIGINT or SIGTERM, which end the process as the
// application's terminate does: will-terminate is posted, so the session log
// writes its batch with the end line, before the program exits.
#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "app/Launch.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"

int main(int argc, char** argv) {
    app::LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0) {
            options.simulate = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << "usage: stereovane [--simulate]\n"
                         "  --simulate  use the simulated glasses and displays even when glasses are attached\n";
            return 0;
        }
    }

    // Signals are taken by one thread with sigwait, so no handler runs in the
    // middle of other code; every thread made after this inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto runtime = rt::Runtime::createReal();
    app::launch(*runtime, options);

    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        runtime->main().async([&] {
            runtime->notificationCenter().post(rt::app::kWillTerminate);
            runtime->stopMainLoop();
        });
    });
    signals.detach();

    runtime->runMainLoop();
    // What the terminate observers queued (the session log's write) runs now.
    runtime->drainMainQueue();
    app::shutdown(*runtime);
    return 0;
}
