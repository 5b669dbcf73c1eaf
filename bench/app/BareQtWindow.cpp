// The start-up baseline of the application bench: a bare Qt window, shown.
// It prints "shown" once the X server has exposed the window, and exits.
#include <cstdio>

#include <QApplication>
#include <QTest>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(744, 515);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    std::printf("shown\n");
    std::fflush(stdout);
    return 0;
}
