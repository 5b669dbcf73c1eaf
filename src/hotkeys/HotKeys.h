#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/Shortcut.h"

namespace HotKeys {

// Posted on every change of a name's shortcut, with the name's raw value
// under "name" in the user info.
inline constexpr const char* kShortcutByNameDidChange = "HotKeys_shortcutByNameDidChange";
// Each name's shortcut lives in the standard user defaults under this prefix
// and the name: its JSON text, or false for a cleared name with a default.
inline constexpr const char* kUserDefaultsKeyPrefix = "HotKeys_";

// A named, persistent shortcut slot. Names are equal when their raw values
// are; the default takes no part.
struct Name {
    std::string rawValue;
    std::optional<Shortcut> defaultShortcut;

    // Stores the default at once when nothing at all is stored for the name.
    Name(std::string name, std::optional<Shortcut> defaultShortcut);
    explicit Name(std::string rawValue);

    std::optional<Shortcut> shortcut() const;
    void setShortcut(const std::optional<Shortcut>& shortcut) const;
    std::string userDefaultsKey() const { return kUserDefaultsKeyPrefix + rawValue; }

    bool operator==(const Name& other) const { return rawValue == other.rawValue; }
};

std::optional<Shortcut> getShortcut(const Name& name);
// Stores the shortcut (none clears it), keeps the hot keys in step and posts
// the change.
void setShortcut(const std::optional<Shortcut>& shortcut, const Name& name);
// Puts each name's default back, or clears a name without one.
void reset(const std::vector<Name>& names);

enum class EventType { keyDown, keyUp };

// Handlers run on every key-down or key-up of the name's shortcut; there is
// no way to remove one but removeAllHandlers().
void onKeyDown(const Name& name, std::function<void()> action);
void onKeyUp(const Name& name, std::function<void()> action);
void removeAllHandlers();

// Registers or releases the names' stored shortcuts, leaving handlers and
// storage alone.
void enable(const std::vector<Name>& names);
void disable(const std::vector<Name>& names);

// While true no handler or stream runs; the hot keys stay held.
bool isPaused();
void setIsPaused(bool paused);
// While false no hot key is held.
bool isEnabled();
void setIsEnabled(bool enabled);

// The dispatchers every registration of the package hands to the hot keys.
void handleOnKeyDown(const Shortcut& shortcut);
void handleOnKeyUp(const Shortcut& shortcut);

// A subscription to the key events of a name, with an unbounded buffer. It
// joins the package's tables on the next turn of the main queue and leaves
// them on the turn after it ends (terminate() or destruction). Events wait in
// the buffer; a consumer, when set, is called on the main queue with each in
// order. Main thread only.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // The next buffered event, if any.
    std::optional<EventType> next();
    std::size_t buffered() const { return buffer_.size(); }
    void setConsumer(std::function<void(EventType)> consumer);
    void terminate();
    bool isTerminated() const { return terminated_; }

private:
    friend std::shared_ptr<EventStream> events(const Name&, std::optional<EventType>);
    EventStream(Name name, std::optional<EventType> only);
    void start();
    void yield(EventType type);
    void deliver();

    Name name_;
    std::optional<EventType> only_;
    std::uint64_t id_ = 0;
    std::deque<EventType> buffer_;
    std::function<void(EventType)> consumer_;
    bool terminated_ = false;
    bool deliveryScheduled_ = false;
};

// All key events of the name, or only those of one type.
std::shared_ptr<EventStream> events(const Name& name, std::optional<EventType> only = std::nullopt);

// Once per runtime: makes the package follow the application's menus.
void initialize();

}  // namespace HotKeys
