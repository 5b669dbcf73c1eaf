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

TEST(Program, StopWithSigtermWritesTheSessionBatch) {
    testsupport::TempHome home;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        execl(STEREOVANE_BINARY, STEREOVANE_BINARY, "--simulate", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Wait, without a timer, until the program has logged its launch.
    std::string seen;
    char buffer[256];
    while (seen.find("launched") == std::string::npos) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(seen.find("launched"), std::string::npos) << seen;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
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
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        execl(STEREOVANE_BINARY, STEREOVANE_BINARY, "--simulate", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buffer[4096];
    // Waits, without a timer, for the pipeline to show its result in the window.
    while (seen.find("Set main window origin to ") == std::string::npos) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    kill(pid, SIGTERM);
    // Read on to the end, so the program never blocks on a full pipe while stopping.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen.substr(seen.size() > 4000 ? seen.size() - 4000 : 0);
    EXPECT_NE(seen.find("no X display"), std::string::npos);
    EXPECT_NE(seen.find("setDisplayMode3D()"), std::string::npos);
    EXPECT_NE(seen.find("makeSceneAndStartCapture()"), std::string::npos);
    EXPECT_NE(seen.find("delayShowGlassWindow()"), std::string::npos);
    EXPECT_NE(seen.find("Set main window origin to "), std::string::npos);
}

}  // namespace
