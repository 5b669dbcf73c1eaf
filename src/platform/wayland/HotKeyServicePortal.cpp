// Global shortcuts on Wayland through org.freedesktop.portal.GlobalShortcuts:
// the application's hot keys are bound in one portal session (each under an
// ID made of its trigger, with a description and the trigger as the
// preferred one); the desktop may let the user pick other keys in its
// settings, and its Activated and Deactivated signals reach the same
// handler as X key grabs do. Changes the user makes are read back from
// ShortcutsChanged.
#include "platform/wayland/WaylandBackends.h"

#include <map>
#include <utility>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QObject>

#include "platform/HotKeyService.h"
#include "platform/linux/HotKeyKeyNames.h"
#include "platform/wayland/PortalRequest.h"
#include "platform/wayland/XkbDefaultKeymap.h"
#include "runtime/Queue.h"

using PortalShortcut = QPair<QString, QVariantMap>;
using PortalShortcutList = QList<PortalShortcut>;
Q_DECLARE_METATYPE(PortalShortcutList)

namespace platform {

namespace {

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The session's token: desktops that keep shortcuts per session token (KDE
// names its component after it) find the same ones at every launch.
const QString kSessionToken = QStringLiteral("stereovane");
constexpr int kPortalTimeoutMilliseconds = 10000;
// BindShortcuts may show the desktop's dialog.
constexpr int kBindTimeoutMilliseconds = 300000;

class HotKeyServicePortal final : public QObject, public HotKeyService {
    Q_OBJECT
public:
    HotKeyServicePortal(rt::Queue& main, std::function<void(const std::string&)> log)
        : main_(main), log_(std::move(log)), bus_(QDBusConnection::sessionBus()) {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"}) {
            bus_.connect(kPortalService, kPortalPath, kGlobalShortcuts, QString::fromLatin1(signal), this,
                         SLOT(onSignal(QDBusMessage)));
        }
    }
    ~HotKeyServicePortal() override { closePortalSession(bus_, session_); }

    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t hotKeyID) override {
        const auto trigger = triggerOf(keyCode, modifiers);
        if (!trigger) return false;
        for (const auto& [id, held] : held_)
            if (held == *trigger && id != hotKeyID) return false;
        held_[hotKeyID] = *trigger;
        scheduleBind();
        return true;
    }

    void unregisterHotKey(std::uint32_t hotKeyID) override {
        if (held_.erase(hotKeyID)) scheduleBind();
    }

    std::optional<std::string> keyText(std::int64_t keyCode) override { return keymap_.keyText(keyCode); }

    std::optional<std::int64_t> keyCodeForNativeKey(std::uint32_t nativeKeyCode) override {
        std::optional<std::int64_t> found;
        forEachXKeyName([&](std::int64_t keyCode, const XKeyName& name) {
            if (!found && name.evdevCode + 8 == nativeKeyCode) found = keyCode;
        });
        return found;
    }

    // The desktop keeps its own combinations out of a client's sight.
    std::vector<SystemHotKey> systemHotKeys() override { return {}; }

    // What the desktop has each shortcut on now, by trigger ID.
    std::map<std::string, std::string> triggerDescriptions() const { return descriptions_; }

private:
    // In the portal's trigger format: "CTRL+ALT+s".
    std::optional<std::string> triggerOf(std::uint32_t keyCode, std::uint32_t modifiers) const {
        auto key = keymap_.keysymName(keyCode);
        if (!key) return std::nullopt;
        std::string trigger;
        if (modifiers & kHotKeyControl) trigger += "CTRL+";
        if (modifiers & kHotKeyOption) trigger += "ALT+";
        if (modifiers & kHotKeyShift) trigger += "SHIFT+";
        if (modifiers & kHotKeyCommand) trigger += "LOGO+";
        return trigger + *key;
    }

    PortalShortcutList shortcuts() const {
        PortalShortcutList list;
        for (const auto& [id, trigger] : held_) {
            const QString name = QString::fromStdString(trigger);
            list.append({name,
                         {{QStringLiteral("description"), QStringLiteral("Stereovane: %1").arg(name)},
                          {QStringLiteral("preferred_trigger"), name}}});
        }
        return list;
    }

    // Registrations come one by one: they are bound together, once the
    // caller's turn of the main queue is over.
    void scheduleBind() {
        if (bindScheduled_) return;
        bindScheduled_ = true;
        main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            bindScheduled_ = false;
            bind();
        });
    }

    void bind() {
        if (session_.isEmpty()) {
            if (creating_) return;  // bound when the session is there
            creating_ = true;
            PortalRequest::start(bus_, kGlobalShortcuts, QStringLiteral("CreateSession"), {},
                                 {{QStringLiteral("session_handle_token"), kSessionToken},
                                  {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts())}},
                                 kPortalTimeoutMilliseconds, [this](const PortalResponse& response) {
                                     creating_ = false;
                                     if (response.kind != PortalResponse::Kind::success) {
                                         log_("Global shortcuts: the desktop's shortcuts portal gave no session");
                                         return;
                                     }
                                     session_ = response.results.value(QStringLiteral("session_handle")).toString();
                                     bind();
                                 },
                                 this);
            return;
        }
        PortalRequest::start(bus_, kGlobalShortcuts, QStringLiteral("BindShortcuts"),
                             {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts()),
                              QString()},
                             {}, kBindTimeoutMilliseconds,
                             [this](const PortalResponse& response) {
                                 if (response.kind != PortalResponse::Kind::success) {
                                     log_("Global shortcuts: the desktop did not bind the shortcuts");
                                     return;
                                 }
                                 readBack(response.results.value(QStringLiteral("shortcuts")));
                             },
                             this);
    }

    void readBack(const QVariant& value) {
        if (!value.canConvert<QDBusArgument>()) return;
        PortalShortcutList list;
        value.value<QDBusArgument>() >> list;
        for (const auto& [id, properties] : list)
            descriptions_[id.toStdString()] =
                properties.value(QStringLiteral("trigger_description")).toString().toStdString();
    }

    std::optional<std::uint32_t> hotKeyOf(const QString& id) const {
        for (const auto& [hotKeyID, trigger] : held_)
            if (QString::fromStdString(trigger) == id) return hotKeyID;
        return std::nullopt;
    }

private Q_SLOTS:
    // Activated, Deactivated and ShortcutsChanged of this session.
    void onSignal(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        if (session_.isEmpty() || arguments.value(0).value<QDBusObjectPath>().path() != session_) return;
        if (message.member() == QLatin1String("ShortcutsChanged")) return readBack(arguments.value(1));
        const auto hotKeyID = hotKeyOf(arguments.value(1).toString());
        if (!hotKeyID) return;
        const HotKeyEventKind kind =
            message.member() == QLatin1String("Activated") ? HotKeyEventKind::pressed : HotKeyEventKind::released;
        main_.async([handler = handler_, id = *hotKeyID, kind] {
            if (handler) handler(id, kind);
        });
    }

private:
    rt::Queue& main_;
    std::function<void(const std::string&)> log_;
    QDBusConnection bus_;
    Handler handler_;
    std::map<std::uint32_t, std::string> held_;  // hot-key ID: trigger
    std::map<std::string, std::string> descriptions_;
    XkbDefaultKeymap keymap_;
    QString session_;
    bool creating_ = false;
    bool bindScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::shared_ptr<HotKeyService> openHotKeyServicePortal(rt::Queue& mainQueue,
                                                       std::function<void(const std::string&)> log) {
    if (!portalProperty(QDBusConnection::sessionBus(), kGlobalShortcuts, QStringLiteral("version")).isValid())
        return nullptr;
    return std::make_shared<HotKeyServicePortal>(mainQueue, std::move(log));
}

std::map<std::string, std::string> hotKeyServicePortalTriggers(HotKeyService& service) {
    auto* portal = dynamic_cast<HotKeyServicePortal*>(&service);
    return portal ? portal->triggerDescriptions() : std::map<std::string, std::string>{};
}

}  // namespace platform

#include "HotKeyServicePortal.moc"
