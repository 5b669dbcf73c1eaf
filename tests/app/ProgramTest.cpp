// Runs the real program the way a user does and stops it with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/TestRuntime.h"

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program started with --simulate, its standard error read through a pipe.
struct Running {
    pid_t pid = -1;
    int err = -1;
    std::string seen;

    // Reads, without a timer, until the text appears or the pipe closes.
    void readUntil(const std::string& text) {
        char buffer[4096];
        while (seen.find(text) == std::string::npos) {
            ssize_t n = read(err, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // SIGTERM, then reads on to the end, so the program never blocks on a
    // full pipe while stopping; answers the exit status.
    int stop() {
        kill(pid, SIGTERM);
        char buffer[4096];
        for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        close(err);
        return status;
    }
};

// withoutDisplay: the child runs with no display server variables at all.
Running launch(bool withoutDisplay) {
    Running r;
    int out[2];
    if (pipe(out) != 0) return r;
    r.pid = fork();
    if (r.pid == 0) {
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        if (withoutDisplay) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
        }
        execl(STEREOVANE_BINARY, STEREOVANE_BINARY, "--simulate", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    r.err = out[0];
    return r;
}

TEST(Program, StopWithSigtermWritesTheSessionBatch) {
    testsupport::TempHome home;
    Running program = launch(false);
    ASSERT_GT(program.pid, 0);
    // Wait, without a timer, until the program has logged its launch.
    program.readUntil("launched");
    ASSERT_NE(program.seen.find("launched"), std::string::npos) << program.seen;
    const int status = program.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string log = readAll(home.path() / ".local/state/Logs/Stereovane/Stereovane.log");
    EXPECT_EQ(log.rfind("\n\n[QXLog Session Start: ", 0), 0u) << log;
    EXPECT_NE(log.find("] Stereovane "), std::string::npos);
    const auto end = log.rfind("\n[QXLog Session End: ");
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 3), "]\n\n");
}

// The demonstration without any display server: the program says it runs
// without a visible window, switches the simulated glasses to 3D, connects
// and converts the simulated capture, and still stops cleanly.
TEST(Program, WithoutAnyDisplayServerTheSimulatedGlassesReachTheSideBySideView) {
    testsupport::TempHome home;
    Running program = launch(true);
    ASSERT_GT(program.pid, 0);
    // Waits, without a timer, for the pipeline to show its result in the window.
    program.readUntil("Set main window origin to ");
    const int status = program.stop();
    const std::string& seen = program.seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen.substr(seen.size() > 4000 ? seen.size() - 4000 : 0);
    EXPECT_NE(seen.find("no X display"), std::string::npos);
    EXPECT_NE(seen.find("setDisplayMode3D()"), std::string::npos);
    EXPECT_NE(seen.find("makeSceneAndStartCapture()"), std::string::npos);
    EXPECT_NE(seen.find("delayShowGlassWindow()"), std::string::npos);
    EXPECT_NE(seen.find("Set main window origin to "), std::string::npos);
}

}  // namespace
