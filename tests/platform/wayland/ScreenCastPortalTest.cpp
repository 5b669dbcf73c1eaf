// The screen-cast portal's answers, played by a double on a private bus:
// a missing portal, the user declining, the portal refusing, and the
// stored grant (restore token) reused, or dropped and asked again when the
// portal no longer honours it; and what the permission then says.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>

#include "platform/CapturePermission.h"
#include "platform/CaptureService.h"
#include "platform/wayland/PortalDouble.h"
#include "platform/wayland/WaylandBackends.h"
#include "runtime/UserDefaults.h"
#include "support/TestRuntime.h"

extern testsupport::PrivateSessionBus* gPrivateBus;

namespace {

// How long a test waits, at most, for the bus to answer.
constexpr auto kBusTimeout = std::chrono::seconds(10);

struct Recorder : platform::CaptureStreamDelegate {
    void didStopWithError(const platform::CaptureError& error) override { errors.push_back(error); }
    std::vector<platform::CaptureError> errors;
};

class ScreenCastPortal : public testsupport::VirtualRuntimeTest {
protected:
    // Runs Qt's events and the main queue until the condition holds or the
    // bus time-out passes.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kBusTimeout;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            drain();
            if (done()) return true;
        }
        return false;
    }

    // Starts a capture and waits for it to end.
    platform::CaptureError captureUntilStopped() {
        auto recorder = std::make_shared<Recorder>();
        auto stream = service->makeStream({}, {}, recorder);
        stream->startCapture();
        EXPECT_TRUE(pumpUntil([&] { return !recorder->errors.empty(); }));
        pumpUntil([] { return true; });
        EXPECT_EQ(recorder->errors.size(), 1u);
        return recorder->errors.empty() ? platform::CaptureError{} : recorder->errors.front();
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> result;
        for (const auto& call : portal->calls()) result.push_back(call.method);
        return result;
    }

    std::unique_ptr<testsupport::ScreenCastPortalDouble> portal =
        std::make_unique<testsupport::ScreenCastPortalDouble>(gPrivateBus->address());
    std::shared_ptr<platform::ScreenCastGrant> grant =
        std::make_shared<platform::ScreenCastGrant>(runtime().standardUserDefaults());
    std::shared_ptr<platform::CaptureService> service =
        platform::makeCaptureServicePortal(platform::makeDisplayServerQtScreens(), grant);
    std::shared_ptr<platform::CapturePermission> permission = platform::makeCapturePermissionPortal(grant);
};

TEST_F(ScreenCastPortal, WithoutAPortalTheCaptureEndsWithAClearErrorAndNoPermission) {
    portal.reset();
    const auto error = captureUntilStopped();
    EXPECT_EQ(error.code, -3802);
    EXPECT_NE(error.localizedDescription.find("no screen-cast portal"), std::string::npos) << error.localizedDescription;
    // Nothing answers for the portal: its front end is missing too, and the
    // desktop's backend is the one of the session's desktop.
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_FALSE(permission->preflight());
    const platform::CaptureDenial denial = permission->denial();
    EXPECT_EQ(denial.reason, platform::CaptureDenial::Reason::noPortal);
    EXPECT_NE(denial.detail.find("no screen-cast portal"), std::string::npos) << denial.detail;
    EXPECT_EQ(denial.portalPackage, "xdg-desktop-portal and xdg-desktop-portal-gnome");
    qputenv("XDG_CURRENT_DESKTOP", desktop);
}

TEST_F(ScreenCastPortal, AnsweredRefusalsEndTheCaptureOnce) {
    struct Case {
        const char* method;
        unsigned code;
        int error;
        const char* says;
        bool declined;
    };
    const Case cases[] = {
        {"CreateSession", 2, -3802, "refused to share the screen (CreateSession)", false},
        {"SelectSources", 1, -3801, "declined", true},
        {"Start", 1, -3801, "declined", true},
        {"Start", 2, -3802, "refused to share the screen (Start)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.code));
        portal.reset();
        portal = std::make_unique<testsupport::ScreenCastPortalDouble>(gPrivateBus->address());
        portal->setResponse(c.method, c.code);
        const auto error = captureUntilStopped();
        EXPECT_EQ(error.code, c.error);
        EXPECT_NE(error.localizedDescription.find(c.says), std::string::npos) << error.localizedDescription;
        // The user's refusal is the permission's answer until asked again.
        EXPECT_EQ(permission->preflight(), !c.declined);
        if (c.declined) {
            EXPECT_EQ(permission->denial().reason, platform::CaptureDenial::Reason::declined);
        }
        permission->request();
        EXPECT_TRUE(permission->preflight());
        EXPECT_NE(methods().back(), "OpenPipeWireRemote");
    }
}

TEST_F(ScreenCastPortal, TheGrantIsStoredAndTheNextCaptureReusesIt) {
    // The double offers no PipeWire: each capture ends there, after the grant.
    auto error = captureUntilStopped();
    EXPECT_NE(error.localizedDescription.find("gave no PipeWire remote"), std::string::npos) << error.localizedDescription;
    EXPECT_EQ(runtime().standardUserDefaults().string(platform::ScreenCastGrant::kRestoreTokenKey), "token-1");
    // PipeWire failed: the permission says so until asked again.
    EXPECT_FALSE(permission->preflight());
    EXPECT_EQ(permission->denial().reason, platform::CaptureDenial::Reason::pipeWireFailed);
    EXPECT_NE(permission->denial().detail.find("gave no PipeWire remote"), std::string::npos);
    auto calls = portal->calls();
    ASSERT_EQ(methods(), (std::vector<std::string>{"CreateSession", "SelectSources", "Start", "OpenPipeWireRemote"}));
    const QVariantMap first = calls[1].options;
    EXPECT_FALSE(first.contains("restore_token"));
    EXPECT_EQ(first.value("persist_mode").toUInt(), 2u);
    EXPECT_EQ(first.value("cursor_mode").toUInt(), 2u);  // drawn into the frames
    EXPECT_EQ(first.value("types").toUInt(), 1u);

    permission->request();
    EXPECT_TRUE(permission->preflight());
    error = captureUntilStopped();
    calls = portal->calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[5].options.value("restore_token").toString(), "token-1");
    EXPECT_EQ(runtime().standardUserDefaults().string(platform::ScreenCastGrant::kRestoreTokenKey), "token-2");
}

TEST_F(ScreenCastPortal, AGrantThePortalNoLongerHonoursIsDroppedAndTheUserAskedAgain) {
    grant->setRestoreToken("expired");
    portal->setResponseToRestoreToken(2);
    captureUntilStopped();
    ASSERT_EQ(methods(), (std::vector<std::string>{"CreateSession", "SelectSources", "CreateSession", "SelectSources",
                                                   "Start", "OpenPipeWireRemote"}));
    const auto calls = portal->calls();
    EXPECT_EQ(calls[1].options.value("restore_token").toString(), "expired");
    EXPECT_FALSE(calls[3].options.contains("restore_token"));
    EXPECT_EQ(grant->restoreToken(), "token-1");
}

TEST_F(ScreenCastPortal, AStreamReleasedWhileThePortalAnswersNeverCallsItsDelegate) {
    portal->holdAnswers();
    auto recorder = std::make_shared<Recorder>();
    auto stream = service->makeStream({}, {}, recorder);
    stream->startCapture();
    ASSERT_TRUE(pumpUntil([&] { return !portal->calls().empty(); }));
    // The session is asked for and its answer not yet given.
    stream.reset();
    portal->releaseAnswers();
    // The first round trip brings the answer and it is handled; the second
    // brings to the double whatever that would have asked next.
    for (int i = 0; i < 2; ++i) {
        portal->roundTrip(QDBusConnection::sessionBus());
        pumpUntil([] { return true; });
    }
    // The session's answer landed on nobody: the dance went no further.
    EXPECT_EQ(methods(), std::vector<std::string>{"CreateSession"});
    EXPECT_TRUE(recorder->errors.empty());
}

}  // namespace
