/*
 * Ties each name's stored shortcut to a system hot key and runs the handlers and event streams
 * attached to names when that hot key fires. A name's shortcut is never cached: it is read from
 * the user defaults on every use. setShortcut, reset and the Name constructor write it, register
 * the new shortcut, release the old one only if no other known name still stores it, and post the
 * change notification. Handlers and stream entries sit in per-name tables. On each key event,
 * dispatch finds every name whose stored shortcut matches and runs their actions. Streams join and
 * leave the tables through tasks queued on the main queue.
 */
#include "hotkeys/HotKeys.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "hotkeys/CarbonHotKeys.h"
#include "runtime/Runtime.h"

namespace HotKeys {

namespace {

using Handlers = std::vector<std::function<void()>>;
using StreamHandlers = std::map<std::uint64_t, std::function<void()>>;

// A table that keeps its names in the order they were added.
template <class Entry>
struct Table {
    // Searched linearly by name. Each name appears once, at the position of its first lookup, so
    // dispatch serves names in that order.
    std::vector<std::pair<std::string, Entry>> rows;

    // Finds the row or appends a default-constructed entry for the name, as std::map::operator[]
    // does. The returned reference holds only until the next append, which may reallocate rows.
    Entry& operator[](const std::string& name) {
        for (auto& row : rows) {
            if (row.first == name) return row.second;
        }
        rows.emplace_back(name, Entry{});
        return rows.back().second;
    }
    // Unlike operator[], it never adds a row and gives nullptr for a name never entered.
    Entry* find(const std::string& name) {
        for (auto& row : rows) {
            if (row.first == name) return &row.second;
        }
        return nullptr;
    }
};

// The package's state, one per runtime, touched on the main thread only.
struct PackageState {
    // The shortcuts currently handed to CarbonHotKeys, so registerShortcut passes each one to it
    // at most once.
    std::set<Shortcut> registeredShortcuts;
    Table<Handlers> keyDownHandlers;
    Table<Handlers> keyUpHandlers;
    Table<StreamHandlers> streamKeyDownHandlers;
    Table<StreamHandlers> streamKeyUpHandlers;
    // Every name made so far: a hot key is released only when none of them
    // holds its shortcut any more.
    std::set<std::string> knownNames;
    bool isPaused = false;
    // Only ever grows, so every stream started in this runtime gets a distinct id. The value 0 is
    // left for a stream not yet started.
    std::uint64_t nextStreamID = 1;
};

// Every function here reaches the tables through this shared object of the current runtime.
PackageState& state() { return *rt::Runtime::current().shared<PackageState>(); }
rt::UserDefaults& defaults() { return rt::Runtime::current().standardUserDefaults(); }

// Nothing stored under the prefixed key gives nullopt. Otherwise the text must parse as shortcut
// JSON.
std::optional<Shortcut> storedShortcut(const std::string& rawValue) {
    const auto text = defaults().string(kUserDefaultsKeyPrefix + rawValue);
    if (!text) return std::nullopt;
    return Shortcut::fromJSON(*text);
}

// Idempotent. Both dispatchers go with every registration, so key-down and key-up of one shortcut
// always arrive together.
void registerShortcut(const Shortcut& shortcut) {
    auto& s = state();
    if (s.registeredShortcuts.count(shortcut)) return;
    CarbonHotKeys::register_(shortcut, handleOnKeyDown, handleOnKeyUp);
    s.registeredShortcuts.insert(shortcut);
}

// Releases without checking other names; callers decide whether anyone still needs the shortcut.
void unregisterShortcut(const Shortcut& shortcut) {
    CarbonHotKeys::unregister(shortcut);
    state().registeredShortcuts.erase(shortcut);
}

// Two names may hold one shortcut; changing one of them must not take the
// hot key from the other.
void releaseUnlessHeld(const Shortcut& shortcut, const std::string& except) {
    // Example: names a and b both store command-K. When a changes, the loop finds b still holding
    // command-K, so the hot key stays.
    for (const auto& name : state().knownNames) {
        if (name != except && storedShortcut(name) == shortcut) return;
    }
    unregisterShortcut(shortcut);
}

void postChange(const Name& name) {
    rt::Runtime::current().notificationCenter().post(kShortcutByNameDidChange, nullptr,
                                                     rt::Value::Dictionary{{"name", rt::Value(name.rawValue)}});
}

// Rows count even when their handler list or stream map is empty, so a name keeps its shortcut in
// this set after its last stream is erased.
std::set<Shortcut> shortcutsInUse() {
    auto& s = state();
    std::set<Shortcut> inUse;
    auto collect = [&](const auto& table) {
        for (const auto& [name, entry] : table.rows) {
            if (auto shortcut = storedShortcut(name)) inUse.insert(*shortcut);
        }
    };
    collect(s.keyDownHandlers);
    collect(s.keyUpHandlers);
    collect(s.streamKeyDownHandlers);
    collect(s.streamKeyUpHandlers);
    return inUse;
}

// The old shortcut is released before the new one is registered. Storing the same shortcut again
// therefore unregisters it (unless another name holds it) and registerShortcut registers it anew,
// because the erase took it out of registeredShortcuts.
void store(const Shortcut& shortcut, const Name& name) {
    if (auto old = getShortcut(name)) releaseUnlessHeld(*old, name.rawValue);
    registerShortcut(shortcut);
    defaults().set(name.userDefaultsKey(), rt::Value(shortcut.json()));
    postChange(name);
}

// Appends and never replaces: adding one action twice runs it twice per press. A name with nothing
// stored gets its hot key later, when store() registers a shortcut for it.
void addHandler(Table<Handlers>& table, const Name& name, std::function<void()> action) {
    table[name.rawValue].push_back(std::move(action));
    if (auto shortcut = getShortcut(name)) registerShortcut(*shortcut);
}

void dispatch(Table<Handlers>& handlers, Table<StreamHandlers>& streams, const Shortcut& shortcut) {
    // A press while paused is dropped, not queued for later.
    if (state().isPaused) return;
    // Every name that holds the shortcut now is served, read from storage
    // at each press. The matching actions are copied first: an action may
    // add handlers or end a stream.
    std::vector<std::function<void()>> actions;
    for (const auto& [name, list] : handlers.rows) {
        if (storedShortcut(name) == shortcut) actions.insert(actions.end(), list.begin(), list.end());
    }
    // Within a name, stream entries run in id order, which is the order the streams started.
    for (const auto& [name, entries] : streams.rows) {
        if (entries.empty() || storedShortcut(name) != shortcut) continue;
        for (const auto& [id, yield] : entries) actions.push_back(yield);
    }
    for (const auto& action : actions) action();
}

}  // namespace

// The name joins knownNames before anything else so releaseUnlessHeld counts it. The default is
// written only when the key holds no object at all. A stored false or any stored shortcut wins, so
// the default is stored once per defaults domain.
Name::Name(std::string name, std::optional<Shortcut> defaultShortcut)
    : rawValue(std::move(name)), defaultShortcut(std::move(defaultShortcut)) {
    state().knownNames.insert(rawValue);
    if (this->defaultShortcut && !defaults().object(userDefaultsKey())) HotKeys::setShortcut(this->defaultShortcut, *this);
    // Runs on every construction, not only the first.
    initialize();
}

Name::Name(std::string raw) : Name(std::move(raw), std::nullopt) {}

std::optional<Shortcut> Name::shortcut() const { return getShortcut(*this); }
void Name::setShortcut(const std::optional<Shortcut>& shortcut) const { HotKeys::setShortcut(shortcut, *this); }

std::optional<Shortcut> getShortcut(const Name& name) { return storedShortcut(name.rawValue); }

// A cleared name stays in knownNames; its storedShortcut is then nullopt, so it holds nothing in
// releaseUnlessHeld.
void setShortcut(const std::optional<Shortcut>& shortcut, const Name& name) {
    state().knownNames.insert(name.rawValue);
    if (shortcut) {
        store(*shortcut, name);
        return;
    }
    const auto old = getShortcut(name);
    // Clearing a name that stores nothing writes nothing and posts no notification.
    if (!old) return;
    // A cleared name with a default keeps false, so the default stays away.
    if (name.defaultShortcut)
        defaults().set(name.userDefaultsKey(), rt::Value(false));
    else
        defaults().remove(name.userDefaultsKey());
    releaseUnlessHeld(*old, name.rawValue);
    postChange(name);
}

// Unlike setShortcut with nullopt, a name without a default gets its key removed rather than set
// to false. A name with a default is stored and posted again even when unchanged.
void reset(const std::vector<Name>& names) {
    for (const auto& name : names) {
        if (name.defaultShortcut) {
            store(*name.defaultShortcut, name);
            continue;
        }
        const auto old = getShortcut(name);
        if (!old) continue;
        defaults().remove(name.userDefaultsKey());
        releaseUnlessHeld(*old, name.rawValue);
        postChange(name);
    }
}

void onKeyDown(const Name& name, std::function<void()> action) { addHandler(state().keyDownHandlers, name, std::move(action)); }
void onKeyUp(const Name& name, std::function<void()> action) { addHandler(state().keyUpHandlers, name, std::move(action)); }

// Releases the stored shortcut of every name in all four tables, stream names included, but
// empties only the key-down and key-up tables; stream rows stay.
void removeAllHandlers() {
    for (const auto& shortcut : shortcutsInUse()) unregisterShortcut(shortcut);
    auto& s = state();
    s.keyDownHandlers.rows.clear();
    s.keyUpHandlers.rows.clear();
}

void enable(const std::vector<Name>& names) {
    for (const auto& name : names) {
        if (auto shortcut = getShortcut(name)) registerShortcut(*shortcut);
    }
}

// Releases without checking releaseUnlessHeld, so a name left out of the list that stores the same
// shortcut loses its hot key too.
void disable(const std::vector<Name>& names) {
    for (const auto& name : names) {
        if (auto shortcut = getShortcut(name)) unregisterShortcut(*shortcut);
    }
}

bool isPaused() { return state().isPaused; }
void setIsPaused(bool paused) { state().isPaused = paused; }
// Enablement lives in CarbonHotKeys, not in PackageState.
bool isEnabled() { return CarbonHotKeys::isEnabled(); }
void setIsEnabled(bool enabled) { CarbonHotKeys::setIsEnabled(enabled); }

void handleOnKeyDown(const Shortcut& shortcut) {
    auto& s = state();
    dispatch(s.keyDownHandlers, s.streamKeyDownHandlers, shortcut);
}

void handleOnKeyUp(const Shortcut& shortcut) {
    auto& s = state();
    dispatch(s.keyUpHandlers, s.streamKeyUpHandlers, shortcut);
}

void initialize() { CarbonHotKeys::initialize(); }

// Event streams.

EventStream::EventStream(Name name, std::optional<EventType> only) : name_(std::move(name)), only_(only) {}

EventStream::~EventStream() { terminate(); }

// The stream must be owned by a shared_ptr before start() calls weak_from_this(). make_shared
// cannot reach the private constructor, hence new.
std::shared_ptr<EventStream> events(const Name& name, std::optional<EventType> only) {
    std::shared_ptr<EventStream> stream(new EventStream(name, only));
    stream->start();
    return stream;
}

// The id is taken at once; the table entries appear only on the next turn of the main queue, so a
// press before then reaches no stream.
void EventStream::start() {
    id_ = state().nextStreamID++;
    std::weak_ptr<EventStream> weak = weak_from_this();
    const Name name = name_;
    const std::uint64_t id = id_;
    // Captures copies of the name and id, not this, because the stream may be gone when the task
    // runs. The table entries hold weak pointers, so the tables never keep a stream alive.
    rt::Runtime::current().main().async([weak, name, id] {
        auto& s = state();
        s.streamKeyDownHandlers[name.rawValue][id] = [weak] {
            if (auto stream = weak.lock()) stream->yield(EventType::keyDown);
        };
        s.streamKeyUpHandlers[name.rawValue][id] = [weak] {
            if (auto stream = weak.lock()) stream->yield(EventType::keyUp);
        };
        if (auto shortcut = getShortcut(name)) registerShortcut(*shortcut);
    });
}

// A second call returns at once. Clearing the consumer now stops delivery even before the queued
// cleanup runs.
void EventStream::terminate() {
    if (terminated_) return;
    terminated_ = true;
    consumer_ = nullptr;
    auto* runtime = rt::Runtime::currentOrNull();
    // With no current runtime nothing is queued, and the stream's table entries stay.
    if (!runtime) return;
    const Name name = name_;
    const std::uint64_t id = id_;
    runtime->main().async([name, id] {
        auto& s = state();
        // The name stays a key of the tables.
        if (auto* entries = s.streamKeyDownHandlers.find(name.rawValue)) entries->erase(id);
        if (auto* entries = s.streamKeyUpHandlers.find(name.rawValue)) entries->erase(id);
        // Releases the name's shortcut only when no name with a table row stores it.
        if (auto shortcut = getShortcut(name); shortcut && !shortcutsInUse().count(*shortcut)) unregisterShortcut(*shortcut);
    });
}

// Events of the other type, when only_ is set, and all events after terminate are dropped.
void EventStream::yield(EventType type) {
    if (terminated_ || (only_ && *only_ != type)) return;
    buffer_.push_back(type);
    deliver();
}

// Pulls from the same buffer the consumer drains, so each event goes to one of the two.
std::optional<EventType> EventStream::next() {
    if (buffer_.empty()) return std::nullopt;
    const EventType type = buffer_.front();
    buffer_.pop_front();
    return type;
}

// A non-empty buffer is flushed to the new consumer on the next turn. Setting an empty function
// stops delivery after the event in hand.
void EventStream::setConsumer(std::function<void(EventType)> consumer) {
    consumer_ = std::move(consumer);
    deliver();
}

void EventStream::deliver() {
    // At most one delivery task is pending per stream.
    if (!consumer_ || buffer_.empty() || deliveryScheduled_) return;
    deliveryScheduled_ = true;
    std::weak_ptr<EventStream> weak = weak_from_this();
    rt::Runtime::current().main().async([weak] {
        auto stream = weak.lock();
        if (!stream) return;
        // Cleared before the loop, so an event yielded from inside the consumer can schedule a new
        // task. That task finds the buffer already drained by this loop.
        stream->deliveryScheduled_ = false;
        while (stream->consumer_ && !stream->buffer_.empty()) {
            const EventType type = stream->buffer_.front();
            stream->buffer_.pop_front();
            // The consumer is copied because it may replace or clear consumer_ while it runs.
            auto consumer = stream->consumer_;
            consumer(type);
        }
    });
}

}  // namespace HotKeys
