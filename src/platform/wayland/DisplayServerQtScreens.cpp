// The displays of a Wayland session, as the compositor announces them to
// Qt: each screen is a display, known by its connector name, its maker and
// model. Qt reports only the current mode of each, and a client cannot
// rearrange a compositor's outputs: a configuration that would change them
// cannot be completed.
#include "platform/wayland/WaylandBackends.h"

#include <cmath>
#include <map>
#include <mutex>

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include "platform/DisplayPanelName.h"
#include "platform/DisplayServer.h"
#include "platform/ScreenParametersMonitor.h"
#include "platform/wayland/OutputDescriptions.h"
#include "runtime/Runtime.h"

namespace platform {

namespace {

// How many of the outputs there at start are numbered at once.
constexpr std::size_t kNumberedAtStart = 32;

// A display keeps its identifier for the life of the process: a screen
// that goes and comes back under the same name is the same display.
DisplayID identifierOf(const QString& name) {
    static std::mutex mutex;
    static std::map<QString, DisplayID> identifiers;
    std::lock_guard lock(mutex);
    // The number is computed before the insert, from the count of names seen so far, and emplace
    // keeps an existing entry. So the first three names get 1, 2 and 3, and a name seen again gets
    // its old number back. Entries are never erased, so numbers are never reused.
    auto [it, added] = identifiers.emplace(name, DisplayID(identifiers.size() + 1));
    return it->second;
}

// Each screen is looked up by name, which can also number a screen not seen before, in Qt's list
// order. Returns nullptr when no current screen has that number.
QScreen* screenOf(DisplayID id) {
    for (QScreen* screen : QGuiApplication::screens())
        if (identifierOf(screen->name()) == id) return screen;
    return nullptr;
}

std::mutex& descriptionsMutex() {
    static std::mutex mutex;
    return mutex;
}
// Maps output names to their descriptions. Every access goes through descriptionsMutex().
std::map<std::string, OutputDescription>& descriptions() {
    static std::map<std::string, OutputDescription> map;
    return map;
}

// The described product name wins over the compositor's model.
std::string productName(const QScreen& screen) {
    // outputDescription takes the lock itself and returns a copy, so no lock is held here.
    const auto description = outputDescription(screen.name().toStdString());
    if (description && !description->productName.empty()) return description->productName;
    // A model that is empty or only whitespace falls back to the connector name.
    const QString model = screen.model().trimmed();
    return (model.isEmpty() ? screen.name() : model).toStdString();
}

// Global display space: the main display's top left is the origin.
DisplayRect globalRect(const QRect& rect) {
    const QScreen* main = QGuiApplication::primaryScreen();
    // With the main display at (1920, 0), a screen at (0, 0, 1280x1024) maps to (-1920, 0,
    // 1280x1024). With no primary screen, the origin is (0, 0).
    const QPoint origin = main ? main->geometry().topLeft() : QPoint();
    return {double(rect.x() - origin.x()), double(rect.y() - origin.y()), double(rect.width()),
            double(rect.height())};
}

// A configuration holds only one flag: whether any step asked for something other than the current
// state. Nothing is ever applied to the compositor.
class DisplayServerQtScreens final : public DisplayServer {
public:
    // The outputs there at start are numbered first, the main one 1, so an
    // output made later (a virtual display) never takes the main one's number.
    DisplayServerQtScreens() { onlineDisplayList(kNumberedAtStart); }

    std::optional<std::vector<DisplayID>> onlineDisplayList(std::size_t maxDisplays) override {
        std::vector<DisplayID> ids;
        // The main screen is pushed first. The constructor calls this before any other numbering,
        // so the main screen gets 1.
        if (QScreen* main = QGuiApplication::primaryScreen()) ids.push_back(identifierOf(main->name()));
        for (QScreen* screen : QGuiApplication::screens()) {
            const DisplayID id = identifierOf(screen->name());
            // Skips a repeated number, so the main screen is not listed twice.
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        // A limit of 0 yields an empty list. This method never returns nullopt.
        if (ids.size() > maxDisplays) ids.resize(maxDisplays);
        return ids;
    }

    DisplayID mainDisplayID() override {
        QScreen* main = QGuiApplication::primaryScreen();
        // 0 stands for no display when Qt has no primary screen.
        return main ? identifierOf(main->name()) : 0;
    }

    // Qt gives no vendor, model or serial, so these are fixed for every id.
    std::uint32_t vendorNumber(DisplayID) override { return kDisplayUnknownNumber; }
    std::uint32_t modelNumber(DisplayID) override { return kDisplayUnknownNumber; }
    std::uint32_t serialNumber(DisplayID) override { return 0; }

    bool isBuiltin(DisplayID id) override {
        QScreen* screen = screenOf(id);
        // Decided only from the connector name. A display that is gone is not built in.
        return screen && isPanelName(screen->name().toStdString());
    }

    std::optional<rt::Value::Dictionary> infoDictionary(DisplayID id) override {
        QScreen* screen = screenOf(id);
        if (!screen) return std::nullopt;
        rt::Value::Dictionary info;
        info["DisplayProductName"] = rt::Value::Dictionary{{"en_US", productName(*screen)}};
        const auto description = outputDescription(screen->name().toStdString());
        // The virtual-device key is set only when true and is absent otherwise.
        if (description && description->isVirtualDevice) info["kCGDisplayIsVirtualDevice"] = true;
        return info;
    }

    DisplayRect bounds(DisplayID id) override {
        QScreen* screen = screenOf(id);
        // An unknown id yields an empty rect.
        return screen ? globalRect(screen->geometry()) : DisplayRect{};
    }

    // Exactly one mode, index 0, which is always current. The -1 marks a display that is gone.
    int numberOfDisplayModes(DisplayID id) override { return screenOf(id) ? 1 : 0; }
    int currentDisplayMode(DisplayID id) override { return screenOf(id) ? 0 : -1; }

    std::optional<DisplayModeDescription> displayModeDescription(DisplayID id, int index) override {
        QScreen* screen = screenOf(id);
        if (!screen || index != 0) return std::nullopt;
        DisplayModeDescription mode;
        mode.modeNumber = 0;
        mode.width = std::uint32_t(screen->geometry().width());
        mode.height = std::uint32_t(screen->geometry().height());
        mode.bitDepth = std::uint32_t(screen->depth());
        // Rounded to the nearest whole rate, so 59.94 Hz becomes 60.
        mode.refreshRate = std::uint16_t(std::lround(screen->refreshRate()));
        mode.scale = float(screen->devicePixelRatio());
        return mode;
    }

    std::optional<DisplayConfigRef> beginConfiguration() override {
        std::lock_guard lock(mutex_);
        // Refs come from a counter starting at 1 and are not reused. The false flag means no
        // change has been requested yet.
        const DisplayConfigRef ref = next_++;
        changes_[ref] = false;
        return ref;
    }

    DisplayError configureDisplayOrigin(DisplayConfigRef config, DisplayID id, std::int32_t x, std::int32_t y) override {
        const DisplayRect rect = bounds(id);
        // Compared in global space against the current position, so moving a display to where it
        // already is counts as no change.
        return note(config, id, rect.x != x || rect.y != y);
    }
    DisplayError configureDisplayMode(DisplayConfigRef config, DisplayID id, std::int32_t modeIndex) override {
        // Any index but 0, the only mode, is a change.
        return note(config, id, modeIndex != 0);
    }
    DisplayError configureDisplayMirrorOfDisplay(DisplayConfigRef config, DisplayID id, DisplayID master) override {
        // A master of 0 means no mirroring. Any other master counts as a change.
        return note(config, id, master != 0);
    }

    DisplayError completeConfiguration(DisplayConfigRef config, ConfigureOption) override {
        std::lock_guard lock(mutex_);
        auto it = changes_.find(config);
        // An unknown ref, or one already completed or cancelled, is rejected.
        if (it == changes_.end()) return kDisplayIllegalArgument;
        const bool changes = it->second;
        changes_.erase(it);
        // For example, after beginConfiguration gives ref 3, configureDisplayMode(3, id, 0) leaves
        // the flag false and completion succeeds. Adding configureDisplayMode(3, id, 1) makes it
        // cannot-complete. The option is not used.
        return changes ? kDisplayCannotComplete : kDisplaySuccess;
    }

    DisplayError cancelConfiguration(DisplayConfigRef config) override {
        std::lock_guard lock(mutex_);
        // erase returns 1 only when the ref was open.
        return changes_.erase(config) ? kDisplaySuccess : kDisplayIllegalArgument;
    }

    // Screen space: y upward from the bottom of the main display.
    std::vector<ScreenInfo> screens() override {
        std::vector<ScreenInfo> result;
        QScreen* main = QGuiApplication::primaryScreen();
        if (!main) return result;
        const double mainHeight = main->geometry().height();
        auto toScreen = [&](const QRect& rect) {
            const DisplayRect g = globalRect(rect);
            // This flips y. With a main height of 1080, the main display stays at y = 0. A
            // 1024-high screen placed directly above it (global y = -1024) gets y = 1080 - 0 =
            // 1080.
            return DisplayRect{g.x, mainHeight - (g.y + g.height), g.width, g.height};
        };
        // Kept in a variable: a range over the dereferenced temporary would
        // outlive the list it reads.
        const std::optional<std::vector<DisplayID>> ids = onlineDisplayList(32);
        if (!ids) return result;
        for (DisplayID id : *ids) {
            QScreen* screen = screenOf(id);
            // Skips a display that went away after the list was built.
            if (!screen) continue;
            result.push_back({id, toScreen(screen->geometry()), toScreen(screen->availableGeometry())});
        }
        return result;
    }

    std::vector<rt::Value::Dictionary> registryDisplayInfo() override {
        std::vector<rt::Value::Dictionary> result;
        for (QScreen* screen : QGuiApplication::screens()) {
            // Lists only screens that have a model or a stored description.
            if (screen->model().trimmed().isEmpty() && !outputDescription(screen->name().toStdString())) continue;
            result.push_back({{"DisplayProductName", rt::Value::Dictionary{{"en_US", productName(*screen)}}}});
        }
        return result;
    }

private:
    // Works under mutex_. It rejects an unknown ref or a display that is gone. The flag is sticky:
    // once a step sets it, later no-change steps cannot clear it.
    DisplayError note(DisplayConfigRef config, DisplayID id, bool change) {
        std::lock_guard lock(mutex_);
        auto it = changes_.find(config);
        if (it == changes_.end() || !screenOf(id)) return kDisplayIllegalArgument;
        it->second = it->second || change;
        return kDisplaySuccess;
    }

    std::mutex mutex_;
    std::map<DisplayConfigRef, bool> changes_;
    DisplayConfigRef next_ = 1;
};

// Follows Qt's screen signals; a screen's own changes are watched while it lives.
class ScreenParametersQtScreens final : public ScreenParametersMonitor {
public:
    // When the application is not a QGuiApplication, nothing is connected and the handler never
    // runs.
    ScreenParametersQtScreens() {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app) return;
        // context_ is the receiver, so all connections end when this monitor is destroyed. A new
        // screen is watched before the handler is notified.
        QObject::connect(app, &QGuiApplication::screenAdded, &context_, [this](QScreen* screen) {
            watch(screen);
            changed();
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, &context_, [this](QScreen*) { changed(); });
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, &context_, [this](QScreen*) { changed(); });
        // Screens already present are watched here. Later ones are watched through screenAdded.
        for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    }

    // Replaces the handler. Calls already queued keep the handler they copied.
    void setHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

private:
    void watch(QScreen* screen) {
        // Only geometry and refresh-rate changes are followed.
        QObject::connect(screen, &QScreen::geometryChanged, &context_, [this](const QRect&) { changed(); });
        QObject::connect(screen, &QScreen::refreshRateChanged, &context_, [this](qreal) { changed(); });
    }
    // On the main queue, as the interface promises, after Qt's signal returns.
    void changed() {
        // A change seen before any handler is set is dropped, not saved for later.
        if (!handler_) return;
        // The handler is copied into the task, so setHandler cannot affect a call already queued.
        rt::Runtime::current().main().async([handler = handler_] { handler(); });
    }

    QObject context_;
    std::function<void()> handler_;
};

}  // namespace

void describeOutput(const std::string& outputName, OutputDescription description) {
    std::lock_guard lock(descriptionsMutex());
    // Replaces any earlier description under the same name.
    descriptions()[outputName] = std::move(description);
}

void forgetOutputDescription(const std::string& outputName) {
    std::lock_guard lock(descriptionsMutex());
    // Erasing a name with no description does nothing.
    descriptions().erase(outputName);
}

std::optional<OutputDescription> outputDescription(const std::string& outputName) {
    std::lock_guard lock(descriptionsMutex());
    auto it = descriptions().find(outputName);
    if (it == descriptions().end()) return std::nullopt;
    return it->second;
}

// Uses the same numbering as the screens, so an output name not seen before gets the next number.
std::uint32_t displayIDForOutputName(const std::string& name) { return identifierOf(QString::fromStdString(name)); }

// Construction numbers the outputs present now, main one first.
std::shared_ptr<DisplayServer> makeDisplayServerQtScreens() { return std::make_shared<DisplayServerQtScreens>(); }

std::shared_ptr<ScreenParametersMonitor> makeScreenParametersQtScreens() {
    return std::make_shared<ScreenParametersQtScreens>();
}

}  // namespace platform
