#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// A child process the application started. It runs in a process group of its
// own and is ended with that group when the handle is terminated or
// released; it also ends should the application die first. Main queue only.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Ends the child's process group and waits, a bounded time, for the child.
    // Nothing when it has already ended.
    virtual void terminate() = 0;
    virtual bool isRunning() const = 0;
    virtual int processIdentifier() const = 0;
};

// Starts programs. A program that cannot be started, or that ends before it
// is terminated, is logged with its status and is never fatal.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Runs the program at path with the arguments (not counting the
    // program's name), its standard input, output and error on /dev/null.
    // None when it could not be started.
    virtual std::unique_ptr<ChildProcess> launch(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

}  // namespace platform
