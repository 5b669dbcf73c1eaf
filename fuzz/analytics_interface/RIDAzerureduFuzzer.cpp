// Random sequences of calls through the public interface and the interop
// connector, on the virtual runtime, with the SDK over real files in a
// temporary home: names of any bytes and length, values of every type,
// nested dictionaries, many parameters, calls before configuration, after
// resets and with collection switched off, time moving at random between
// them. Whatever the sequence, nothing crashes and the queues drain.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/interface/RIDApp.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/interface/RIDAzerureduConnector.h"
#include "runtime/Runtime.h"

namespace {

// Nesting bound shared by value() and dictionary(). Arrays get entries only below this depth, and
// dictionaries deeper than it are empty, so generated values stay finite.
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxEntries = 40;
// Caps the calls made for one input, however long the input is.
constexpr std::size_t kMaxCalls = 64;

// name() picks from this table for most selector bytes, so the SDK's own event and property names
// come up often.
const char* const kNames[] = {"UsageMinutes", "OSVersion", "screen_view", "_cmp",  "_ae", "_e",
                              "purchase",     "_exp_set",  "level_up",    "tier",  "_ln", "_fot",
                              "user_id",      "allow_personalized_ads",    "rozivide_x", ""};
const char* const kOrigins[] = {"app", "auto", "am", "fa", "rcm", "riam", "crx", "crash", "app+rtm", ""};
const char* const kKeys[] = {"value", "currency", "items", "_r", "_dbg", "_o", "_sn", "name", "origin",
                             "triggerEventName", "triggerTimeout", "timeToLive", "triggeredEvent",
                             "expiredEvent", "timedOutEvent", "creationTimestamp", "active", "parameters",
                             "timestamp", "ad_storage", "analytics_storage"};

// Hands out the input bytes in order. Once the input is used up, byte() returns 0, so every method
// here still returns a value on exhausted input instead of failing.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }
    // Reads eight bytes as a big-endian word, padding with zeros at the end. For example, a lone
    // remaining byte 0x01 gives 0x0100000000000000.
    std::uint64_t word() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
        return value;
    }
    double number() {
        // The word's bits are copied straight into a double, so NaN, infinities and subnormals
        // reach the SDK.
        const std::uint64_t bits = word();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A short text of raw bytes, or a long one repeating them (up to a
    // megabyte).
    std::string text() {
        const std::uint8_t header = byte();
        std::string text;
        // The header's low five bits give a length of 0 to 31, cut short if the input ends.
        for (std::size_t i = 0; i < (header & 0x1fu) && !done(); ++i) text.push_back(static_cast<char>(byte()));
        if (header & 0x80) {
            // With the high bit set, the next byte b gives 1 + b*256 copies; b = 2 gives 513. The
            // loop stops once 1 MiB (1 << 20) is reached, and an empty text stays empty after all
            // its copies.
            const std::size_t copies = 1 + static_cast<std::size_t>(byte()) * 256;
            std::string repeated;
            for (std::size_t i = 0; i < copies && repeated.size() < (1u << 20); ++i) repeated += text;
            return repeated;
        }
        return text;
    }
    // Uses two bytes: the first chooses the table (below 160) or raw text, and the second indexes
    // the table. When text() is used, its header is the byte after the selector.
    std::string name() { return byte() < 160 ? kNames[byte() % std::size(kNames)] : text(); }
    std::string origin() { return byte() < 200 ? kOrigins[byte() % std::size(kOrigins)] : text(); }
    std::string key() { return byte() < 128 ? kKeys[byte() % std::size(kKeys)] : text(); }
    rt::Value value(int depth) {
        // byte() % 9 picks the type. Case 7 makes up to seven bytes of one repeated value, and the
        // default makes a date from an arbitrary double.
        switch (byte() % 9) {
            case 0: return rt::Value(static_cast<long long>(word()));
            case 1: return rt::Value(number());
            case 2: return rt::Value(text());
            case 3: return rt::Value((byte() & 1) != 0);
            case 4: return rt::Value();
            case 5: {
                rt::Value::Array array;
                // Up to 39 elements, and none once depth reaches kMaxDepth.
                const std::size_t count = depth < kMaxDepth ? byte() % kMaxEntries : 0;
                for (std::size_t i = 0; i < count && !done(); ++i) array.push_back(value(depth + 1));
                return rt::Value(std::move(array));
            }
            case 6: return rt::Value(dictionary(depth + 1));
            case 7: return rt::Value(rt::Value::Bytes(byte() % 8, byte()));
            default: return rt::Value(rt::Value::Date{number()});
        }
    }
    rt::Value::Dictionary dictionary(int depth) {
        rt::Value::Dictionary dictionary;
        // Now and then a great many parameters.
        const std::size_t count =
            depth > kMaxDepth ? 0 : (byte() == 0xff ? 2000 + byte() * 32 : byte() % kMaxEntries);
        for (std::size_t i = 0; i < count; ++i) {
            // Past the end of the input, keys p0, p1, … with integer values still fill in the
            // requested count. Keys drawn from the input can repeat, and insert_or_assign keeps
            // only the last one, so the result can hold fewer entries than count.
            if (done()) {
                dictionary.insert_or_assign("p" + std::to_string(i), rt::Value(static_cast<long long>(i)));
            } else {
                dictionary.insert_or_assign(key(), value(depth));
            }
        }
        return dictionary;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class QuietMonitor final : public APMMonitor {
public:
    using APMMonitor::APMMonitor;
    using APMMonitor::logWithLevel;
    // Drops every log line, so heavy logging does not slow the run.
    void logWithLevel(std::int64_t, std::int64_t, const std::string&, const std::vector<APMLogContext>&) override {}
};

// Registered on the connector in case 22. It counts the messages it is given, but nothing reads
// the count.
class CountingListener final : public RIDAzerureduInteropListener {
public:
    void messageTriggered(const std::string&, const rt::Value::Dictionary&) override { ++heard; }
    int heard = 0;
};

// A home of the fuzzer's own, its SDK folder emptied before every input so
// each sequence starts from a fresh install.
const std::filesystem::path& home() {
    // Runs once per process and aborts if no directory can be made. HOME and the XDG directories
    // point inside it, so the SDK's files land there.
    static const std::filesystem::path path = [] {
        char pattern[] = "/tmp/analytics-interface-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        std::filesystem::path p(made);
        setenv("HOME", p.c_str(), 1);
        setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (p / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
        return p;
    }();
    return path;
}

void call(Reader& in, rt::Runtime& runtime, const std::shared_ptr<RIDAzerureduConnector>& connector,
          const std::shared_ptr<CountingListener>& listener) {
    // Twenty-four cases: 0 to 22 call the SDK or the connector, and the rest move virtual time.
    switch (in.byte() % 24) {
        case 0: RIDAzeruredu::logEventWithName(in.name(), in.dictionary(0)); break;
        case 1: RIDAzeruredu::logEventWithOrigin(in.origin(), in.name(), in.dictionary(0)); break;
        case 2: RIDAzeruredu::logInternalEventWithOrigin(in.origin(), in.name(), in.dictionary(0)); break;
        case 3: RIDAzeruredu::setUserPropertyString(in.value(0), in.name()); break;
        // An odd byte clears the user ID; an even one sets a generated value.
        case 4: RIDAzeruredu::setUserID(in.byte() & 1 ? std::optional<rt::Value>() : in.value(0)); break;
        case 5: RIDAzeruredu::setAnalyticsCollectionEnabled(in.byte() & 1); break;
        case 6: RIDAzeruredu::setSessionTimeoutInterval(in.number()); break;
        case 7: RIDAzeruredu::sessionIDWithCompletion([](std::int64_t, std::optional<APMError>) {}); break;
        case 8: RIDAzeruredu::resetAnalyticsData(); break;
        case 9: {
            APMConsentSettings settings;
            // At kMaxDepth the dictionary still gets entries, but their arrays and nested
            // dictionaries come out empty. Entries that APMValue::valueFromObject rejects are left
            // out of the consent settings.
            for (const auto& [key, value] : in.dictionary(kMaxDepth)) {
                if (auto made = APMValue::valueFromObject(value)) settings.emplace(key, *made);
            }
            RIDAzeruredu::setConsent(settings);
            break;
        }
        case 10:
            RIDAzeruredu::setDefaultEventParameters(in.byte() & 1 ? std::optional<rt::Value::Dictionary>()
                                                                  : in.dictionary(0));
            break;
        case 11: RIDAzeruredu::initiateOnDeviceConversionMeasurementWithEmailAddress(in.text()); break;
        case 12:
            RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
                rt::Value::Bytes(in.byte() % 40, in.byte()));
            break;
        case 13: RIDAzeruredu::handleOpenURL(in.text()); break;
        case 14: (void)RIDAzeruredu::appInstanceID(); break;
        case 15: connector->logEventWithOrigin(in.origin(), in.name(), in.dictionary(0)); break;
        case 16: connector->setUserPropertyWithOrigin(in.origin(), in.name(), in.value(0)); break;
        case 17: connector->setConditionalUserProperty(in.dictionary(0)); break;
        case 18: connector->clearConditionalUserProperty(in.name(), in.origin(), in.name(), in.dictionary(1)); break;
        case 19: (void)connector->conditionalUserProperties(in.origin(), in.name()); break;
        case 20: connector->getUserPropertiesWithCallback([](const rt::Value::Dictionary&) {}); break;
        case 21: (void)connector->maxUserProperties(in.origin()); break;
        case 22:
            // The same listener object is registered each time, under a generated origin.
            if (in.byte() & 1) connector->registerAnalyticsListener(listener, in.origin());
            else connector->unregisterAnalyticsListenerWithOrigin(in.origin());
            break;
        // Moves the virtual clock forward by 0 to 15300 seconds, in whole minutes.
        default: runtime.advance(static_cast<double>(in.byte()) * 60); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code error;
    // Errors go into error and are ignored, so a missing directory on the first run is fine.
    std::filesystem::remove_all(home() / "data", error);
    std::filesystem::remove_all(home() / "config", error);

    // A new virtual runtime for each input, so no queued work or clock time carries over from the
    // last one.
    auto runtime = rt::Runtime::createVirtual();
    APMInstallMonitor(std::make_shared<QuietMonitor>(APMMonitor::kDefaultLogLevel, std::make_shared<APMASLLogger>(), 1));
    APMMainBundle::current().setBundlePath(STEREOVANE_RESOURCES_DIR);
    // Loads the connector before it is looked up in the shared container by its protocol name.
    RIDAzerureduConnector::load();
    auto connector =
        RIDComponentContainer::shared().instance<RIDAzerureduConnector>(RIDAzerureduInterop::kProtocolName);
    auto listener = std::make_shared<CountingListener>();

    Reader in(data, size);
    // The first byte says after how many calls the default app is configured;
    // the calls before it meet an unconfigured SDK.
    const std::size_t configureAt = in.byte() % 8;
    for (std::size_t i = 0; i < kMaxCalls && !in.done(); ++i) {
        if (i == configureAt) RIDApp::configure();
        call(in, *runtime, connector, listener);
        // Drains the queues after every call, so each call's queued work finishes before the next
        // call starts.
        runtime->runUntilIdle();
    }
    // A last minute of virtual time lets pending timers fire once the calls are done.
    runtime->advance(60);
    return 0;
}
