// The tests on a real headless Wayland desktop (scripts/wayland/session.sh
// starts it): Qt on the wayland platform, the session's own bus and portal.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
