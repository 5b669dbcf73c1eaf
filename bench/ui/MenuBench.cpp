// Building and showing a 20-row menu in its popover, then laying it out
// again, against a QMenu of the same 20 actions measured in the same run, on
// the offscreen platform. The ratio is printed at the end of the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QMenu>

#include "runtime/Runtime.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Menu.h"
#include "ui/menu/Popover.h"

namespace {

constexpr int kRows = 20;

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

void BM_QMenuBaseline(benchmark::State& state) {
    for (auto _ : state) {
        QMenu menu(QString("Stereovane"));
        for (int i = 0; i < kRows; ++i) menu.addAction(rowTitle(i), [] {});
        menu.popup(QPoint(100, 110));
        menu.adjustSize();
        menu.updateGeometry();
        benchmark::DoNotOptimize(menu.sizeHint().height());
        menu.hide();
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_QMenuBaseline)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!times_.count("BM_MenuPanel") || !times_.count("BM_QMenuBaseline") || times_["BM_QMenuBaseline"] <= 0) return;
        std::printf("menu panel: %.2fx the time of a QMenu with the same %d actions (goal: at most 3x)\n",
                    times_["BM_MenuPanel"] / times_["BM_QMenuBaseline"], kRows);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // The offscreen platform warns at every raise and keyboard grab; the warnings are not the work measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    auto runtime = rt::Runtime::createVirtual();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
