// Building and showing a 20-row menu in its popover, then laying it out
// again, against a QMenu of the same 20 actions; and a click on the status
// item up to its ten-entry panel shown (the entries built from the settings
// included), against a QMenu of ten actions; each measured in the same run,
// on the offscreen platform. The ratios are printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenu>

#include "platform/CrashReporter.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "runtime/Runtime.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Menu.h"
#include "ui/menu/Popover.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/QtDialogs.h"

namespace {

constexpr int kRows = 20;
constexpr int kStatusMenuEntries = 10;

QString rowTitle(int i) { return QString("Menu entry number %1").arg(i); }

void BM_MenuPanel(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ui::MenuItem> items;
        for (int i = 0; i < kRows; ++i) items.emplace_back(rowTitle(i), std::nullopt, nullptr, false, [] {});
        auto menu = ui::Menu::create(QString("Stereovane"), std::move(items));
        ui::Popover popover;
        menu->show(popover, false);
        popover.show(QRect(100, 100, 10, 10), nullptr, ui::Popover::Edge::maxY);
        QWidget* view = popover.contentViewController()->view();
        view->layout()->invalidate();
        view->layout()->activate();
        benchmark::DoNotOptimize(view->height());
        popover.hide();
        // What a turn of the loop would do with the events the widgets posted.
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_MenuPanel)->Unit(benchmark::kMicrosecond);

// Opens the status menu from its item and closes it again, as two clicks on
// the item do; the panel's layout is taken as a shown panel needs it.
void BM_StatusItemClick(benchmark::State& state) {
    // The dialogs and the shell serve only rows this bench never clicks.
    auto menu = std::make_shared<QXAppMenu>(std::make_shared<QtDialogs>(), std::weak_ptr<AppShell>());
    for (auto _ : state) {
        menu->onStatusItemClick();
        QWidget* view = menu->popover->contentViewController()->view();
        view->layout()->activate();
        benchmark::DoNotOptimize(view->height());
        menu->onStatusItemClick();
        QCoreApplication::sendPostedEvents();
    }
    if (menu->myMenu->numberOfItems() != kStatusMenuEntries) state.SkipWithError("the status menu changed its size");
}
BENCHMARK(BM_StatusItemClick)->Unit(benchmark::kMicrosecond);

void BM_QMenuBaseline(benchmark::State& state) {
    const int rows = int(state.range(0));
    for (auto _ : state) {
        QMenu menu(QString("Stereovane"));
        for (int i = 0; i < rows; ++i) menu.addAction(rowTitle(i), [] {});
        menu.popup(QPoint(100, 110));
        menu.adjustSize();
        menu.updateGeometry();
        benchmark::DoNotOptimize(menu.sizeHint().height());
        menu.hide();
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_QMenuBaseline)->Arg(kRows)->Arg(kStatusMenuEntries)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printRatio("menu panel", "BM_MenuPanel", kRows, " (goal: at most 3x)");
        printRatio("status-item click to the panel shown", "BM_StatusItemClick", kStatusMenuEntries, "");
    }

    void printRatio(const char* what, const std::string& name, int rows, const char* goal) {
        const std::string baseline = "BM_QMenuBaseline/" + std::to_string(rows);
        if (!times_.count(name) || !times_.count(baseline) || times_[baseline] <= 0) return;
        std::printf("%s: %.2fx the time of a QMenu with %d actions%s\n", what, times_[name] / times_[baseline], rows,
                    goal);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The crash reporter keeps its file under the user's folders: a folder
    // of the run's own, removed at the end.
    char pattern[] = "/tmp/ui-bench-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    setenv("HOME", home.c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        setenv(variable, (home / variable).c_str(), 1);
    }
    QApplication application(argc, argv);
    // The offscreen platform warns at every raise and keyboard grab; the warnings are not the work measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    auto runtime = rt::Runtime::createVirtual();
    // The status menu logs each click and builds its shortcut texts; neither
    // the system log nor the keyboard is the work measured.
    class QuietLog final : public platform::SystemLog {
    public:
        bool isEnabled(platform::LogType) const override { return false; }
        void write(platform::LogType, const std::string&) override {}
    };
    platform::install<platform::SystemLog>(std::make_shared<QuietLog>());
    platform::install<platform::HotKeyService>(std::make_shared<platform::HotKeyServiceSim>());
    // A click on the status item reads the system information and hands the
    // crash reporter its keys: both installed as the program installs them.
    platform::install<platform::CrashReporter>(platform::makeCrashReporterLinux());
    platform::install<platform::SystemInfo>(platform::makeSystemInfoLinux());
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    platform::install<platform::SystemInfo>(nullptr);
    platform::install<platform::CrashReporter>(nullptr);
    std::filesystem::remove_all(home);
    return 0;
}
