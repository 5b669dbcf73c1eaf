// The program's footprint as a new user meets it, on the simulated glasses
// under an X server (run it under Xvfb at 3840x1200):
//  - start-up: the time from exec to the glasses' version line, against a
//    bare Qt window shown, both started afresh in the same run (median of
//    kStartRounds, each with a home folder of its own);
//  - resident memory and threads at the launch screen, then 20 s after
//    "Launch" is pressed, with the breakdown: the frame pool by block size,
//    malloc's memory in use and held, mapped files, the rest; and the
//    conversion's frame rate and CPU per frame over the last 10 s. Both
//    readings also wait for the capture they follow to have begun, however
//    long a loaded machine takes.
// The memory run is the program itself, launched inside a child process of
// this bench (`--run-program`), so that the breakdown can be read from
// inside; the start-up runs exec the shipped binary.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "app/Launch.h"
#include "support/MeasuredWindow.h"
#include "depth/FrameBufferPool.h"
#include "platform/Platform.h"
#include "platform/sim/CaptureServiceSim.h"
#include "runtime/Runtime.h"
#include "ui/QtMainLoop.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartRounds = 5;
constexpr double kStartTimeout = 60.0;        // seconds for a start-up line
constexpr double kLaunchScreenSettle = 3.0;   // seconds at the launch screen before "Launch"
constexpr double kAfterLaunch = 20.0;         // seconds from "Launch" to the memory reading
constexpr double kRateWindow = 10.0;          // the last seconds the frame rate is taken over
constexpr const char* kVersionLine = "glassVersion is ";
constexpr const char* kShownLine = "shown";
constexpr double kMB = 1024.0 * 1024.0;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A fresh home for one run: the program starts as for a new user, and
// leaves nothing in the real one.
fs::path freshHome(const fs::path& base, const std::string& name) {
    const fs::path home = base / name;
    fs::create_directories(home);
    return home;
}

void useHome(const fs::path& home) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    // A session of its own: a Stereovane the user runs is not the one started.
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
}

struct Started {
    double seconds = 0;      // exec to the line
    double cpuSeconds = 0;   // the process's CPU time by then
    int threads = 0;         // its threads then
};

// /proc/PID/stat: CPU ticks (user, system) and the thread count.
void readStat(pid_t pid, Started& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // After the name: state is field 3; utime 14, stime 15, num_threads 20.
    if (f.size() < 18) return;
    const double tick = double(sysconf(_SC_CLK_TCK));
    out.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
    out.threads = std::stoi(f[17]);
}

// Starts the program, waits for a line holding `marker` on its standard
// output or error, and ends it.
std::optional<Started> timeToLine(const std::string& program, const std::vector<std::string>& arguments,
                                  const char* marker, bool onStderr, const fs::path& logFile) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(pipeFds[1], onStderr ? STDERR_FILENO : STDOUT_FILENO);
        if (log >= 0) dup2(log, onStderr ? STDOUT_FILENO : STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::optional<Started> result;
    std::string pending;
    char buffer[4096];
    while (!result && now() - start < kStartTimeout) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, std::size_t(n));
        if (pending.find(marker) != std::string::npos) {
            Started started;
            started.seconds = now() - start;
            readStat(pid, started);
            result = started;
        }
        if (const auto last = pending.rfind('\n'); last != std::string::npos && !result) pending.erase(0, last + 1);
    }
    close(pipeFds[0]);
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return result;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- The memory run, inside the program.

struct Smaps {
    double rss = 0, files = 0, heap = 0, anonymous = 0, other = 0;
};

Smaps readSmaps() {
    Smaps out;
    std::ifstream in("/proc/self/smaps");
    std::string line;
    enum Kind { file, heap, anonymous, other } kind = other;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // A mapping's header starts with its address range: hex digits, '-'.
        const auto space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space && std::isxdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode;
            std::getline(fields, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty()) kind = anonymous;
            else if (path == "[heap]") kind = heap;
            else if (path[0] == '/') kind = file;
            else kind = other;
            continue;
        }
        if (line.rfind("Rss:", 0) != 0) continue;
        const double mb = std::stod(line.substr(4)) / 1024.0;
        out.rss += mb;
        (kind == file ? out.files : kind == heap ? out.heap : kind == anonymous ? out.anonymous : out.other) += mb;
    }
    return out;
}

// Thread names and how many threads carry each.
std::map<std::string, int> threadNames() {
    std::map<std::string, int> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        ++names[name];
    }
    return names;
}

void printThreads(const char* when) {
    const auto names = threadNames();
    int total = 0;
    for (const auto& [name, count] : names) total += count;
    std::printf("threads %s: %d\n ", when, total);
    for (const auto& [name, count] : names) std::printf(" %s x%d", name.c_str(), count);
    std::printf("\n");
}

std::shared_ptr<platform::CaptureServiceSim> simulatedCapture() {
    return std::dynamic_pointer_cast<platform::CaptureServiceSim>(platform::use<platform::CaptureService>());
}

int framesCaptured() {
    auto capture = simulatedCapture();
    if (!capture) return 0;
    int frames = 0;
    for (auto* stream : capture->liveStreams()) frames += stream->framesDelivered();
    return frames;
}

// The captures begun so far: the launch screen's warm-up first, then the
// conversion's. The waits for them are for the readings alone (a stop
// while a capture is still starting ends it for good): the launch screen's
// figures include its warm-up capture, so "Launch" is pressed once that has
// begun, and the conversion's rate is read over a window of frames that
// flow, so it waits for the conversion's capture to begin.
int capturesBegun() {
    auto capture = simulatedCapture();
    return capture ? capture->streamsMade() : 0;
}
constexpr int kWarmUpBegun = 1;
constexpr int kConversionBegun = 2;

QPushButton* launchButton() {
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button && button->isVisible() && button->isEnabled() && button->text() == "Launch") return button;
    }
    return nullptr;
}

int runProgram(int argc, char** argv, const MeasuredWindow& window) {
    const double settle = window.seconds(kLaunchScreenSettle, 0.5);
    const double afterLaunch = window.seconds(kAfterLaunch, 2.0);
    const double rateWindow = window.seconds(kRateWindow, 1.0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 0;
    {
        auto runtime = rt::Runtime::createReal();
        QtMainLoop loop(*runtime);
        app::launch(*runtime, app::LaunchOptions{true});

        const double started = now();
        double pressedAt = 0;
        double rateFrom = 0, cpuFrom = 0;
        int framesFrom = 0;
        std::size_t mappedFrom = 0;
        QTimer poll;
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const double t = now();
            if (pressedAt == 0) {
                if (t - started > kStartTimeout) {
                    std::printf("no \"Launch\" button with the warm-up capture begun within %.0f s\n", kStartTimeout);
                    status = 1;
                    return QApplication::quit();
                }
                auto* button = launchButton();
                if (!button || t - started < settle || capturesBegun() < kWarmUpBegun) return;
                const Smaps smaps = readSmaps();
                std::printf("launch screen: resident %.1f MB\n", smaps.rss);
                printThreads("at the launch screen");
                button->click();
                pressedAt = t;
                return;
            }
            if (capturesBegun() < kConversionBegun) {
                if (t - pressedAt <= kStartTimeout) return;
                std::printf("no conversion begun within %.0f s of \"Launch\"\n", kStartTimeout);
                status = 1;
                poll.stop();
                return QApplication::quit();
            }
            if (rateFrom == 0 && t - pressedAt >= afterLaunch - rateWindow) {
                rateFrom = t;
                cpuFrom = processCpuSeconds();
                framesFrom = framesCaptured();
                mappedFrom = FrameBufferPool::shared().statistics().mapped;
            }
            // A conversion begun late has its window begin late: it spans a poll at least.
            if (t - pressedAt < afterLaunch || t <= rateFrom) return;
            poll.stop();
            const double cpu = processCpuSeconds() - cpuFrom;
            const int frames = framesCaptured() - framesFrom;
            const double span = t - rateFrom;
            const Smaps smaps = readSmaps();
            const auto pool = FrameBufferPool::shared().statistics();
            const struct mallinfo2 heap = mallinfo2();
            std::printf("%.0f s after \"Launch\": resident %.1f MB\n", afterLaunch, smaps.rss);
            std::printf("  frame pool: in use %.1f MB, spare %.1f MB (budget %.1f MB); blocks mapped %zu, unmapped %zu\n",
                        pool.inUseBytes / kMB, pool.spareBytes / kMB, pool.budgetBytes / kMB, pool.mapped,
                        pool.unmapped);
            for (const auto& [bytes, sizeClass] : pool.sizes)
                std::printf("    %8.2f MB blocks: %zu in use, %zu spare\n", bytes / kMB, sizeClass.inUse, sizeClass.spare);
            std::printf("  malloc: in use %.1f MB, held free %.1f MB, in its own mappings %.1f MB (arenas %.1f MB)\n",
                        (heap.uordblks + heap.hblkhd) / kMB, heap.fordblks / kMB, heap.hblkhd / kMB, heap.arena / kMB);
            std::printf("  resident by kind: mapped files %.1f MB, heap %.1f MB, anonymous %.1f MB, other %.1f MB\n",
                        smaps.files, smaps.heap, smaps.anonymous, smaps.other);
            printThreads("during conversion");
            std::printf("conversion over the last %.0f s: %.1f frames/s captured, %.2f ms CPU per frame, "
                        "%.1f frame blocks mapped afresh per frame\n",
                        span, frames / span, frames > 0 ? cpu / frames * 1000.0 : 0.0,
                        frames > 0 ? double(pool.mapped - mappedFrom) / frames : 0.0);
            std::fflush(stdout);
            runtime->main().async([] { QApplication::quit(); });
        });
        poll.start();
        QApplication::exec();
        app::shutdown(*runtime);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // --benchmark_min_time=S below a second, as for the other benches: one
    // start-up round and short waits, to see the bench run, not to measure.
    const MeasuredWindow window(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--run-program") == 0) return runProgram(1, argv, window);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "app_bench: needs an X server (run it under xvfb-run -s \"-screen 0 3840x1200x24\")\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The program run from its build tree finds its resources (the depth
    // network among them) only where it is told to look.
    setenv("STEREOVANE_RESOURCES", STEREOVANE_RESOURCES_DIR, 0);
    char pattern[] = "/tmp/stereovane-app-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path base = pattern;

    std::vector<double> bare, program, cpu;
    std::vector<double> threads;
    const int rounds = window.isShort() ? 1 : kStartRounds;
    for (int round = 0; round < rounds; ++round) {
        useHome(freshHome(base, "bare" + std::to_string(round)));
        auto b = timeToLine(STEREOVANE_BARE_WINDOW, {}, kShownLine, false, base / "bare.log");
        const fs::path home = freshHome(base, "program" + std::to_string(round));
        useHome(home);
        auto p = timeToLine(STEREOVANE_PROGRAM, {"--simulate"}, kVersionLine, true, home / "stdout.log");
        if (!b || !p) {
            std::fprintf(stderr, "app_bench: round %d: %s did not reach its line\n", round, !b ? "the bare window" : "the program");
            continue;
        }
        bare.push_back(b->seconds);
        program.push_back(p->seconds);
        cpu.push_back(p->cpuSeconds);
        threads.push_back(p->threads);
    }
    if (!program.empty()) {
        std::printf("start-up (median of %zu)        ms      x bare window\n", program.size());
        std::printf("  bare Qt window shown     %8.1f\n", median(bare) * 1000);
        std::printf("  program's version line   %8.1f   %6.2f   (CPU %.0f ms, %.0f threads by then)\n",
                    median(program) * 1000, median(program) / median(bare), median(cpu) * 1000, median(threads));
        std::fflush(stdout);
    }

    useHome(freshHome(base, "memory"));
    const pid_t pid = fork();
    if (pid == 0) {
        const int log = open((base / "memory" / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) dup2(log, STDERR_FILENO);
        const std::string minTime = "--benchmark_min_time=" + std::to_string(window.seconds(1.0, 0.0));
        execl("/proc/self/exe", argv[0], "--run-program", window.isShort() ? minTime.c_str() : nullptr,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        // The run's standard error goes with its folder: it is shown whole,
        // with what ended the run (a sanitizer's report, a crash).
        std::fprintf(stderr, "app_bench: the program's run %s %d; its standard error:\n",
                     WIFEXITED(status) ? "exited with" : "was ended by signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        std::ifstream log(base / "memory" / "program.log");
        std::fprintf(stderr, "%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return ok ? 0 : 1;
}
