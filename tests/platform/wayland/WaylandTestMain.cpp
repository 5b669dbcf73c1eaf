// The Wayland backends' tests run with a Qt application; the portal tests
// on a private session bus of the program's own, started before Qt first
// reaches for the session bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

#include "platform/wayland/PortalDouble.h"

testsupport::PrivateSessionBus* gPrivateBus = nullptr;

int main(int argc, char** argv) {
    testsupport::PrivateSessionBus bus;
    gPrivateBus = &bus;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
