// Events made from parameter dictionaries built out of the input bytes:
// texts of any bytes and length, numbers, bytes, nulls, and arrays and
// dictionaries nested at random. Whatever comes in, the event either is not
// made or holds only what the rules accept, and its wire message reads back
// as an event.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMUTF32String.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/script/APMPEvent.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxEntries = 64;

const char* const kNames[] = {"purchase", "screen_view", "level_up",     "_e",         "_err",
                              "_iap",     "_ai",         "ad_impression", "first_open", "view_item_list"};
const char* const kOrigins[] = {"app", "auto", "am", "app+rtm", "", "+rtm"};
const char* const kKeys[] = {"items", "value", "currency", "_c", "_r", "_ev", "_el", "_err", "_o",
                             "item_id", "price", "rozivide_x", "ra_", "_si", "_sc", "_sn"};

// Reads the input front to back; past its end every read answers zero.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }
    std::uint64_t word() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
        return value;
    }
    // A short text of raw bytes, or a long one repeating them.
    std::string text() {
        const std::uint8_t header = byte();
        std::size_t length = header & 0x3f;
        std::string text;
        for (std::size_t i = 0; i < length && !done(); ++i) text.push_back(static_cast<char>(byte()));
        if (header & 0x80) {
            const std::size_t copies = 1 + static_cast<std::size_t>(byte()) * 16;
            std::string repeated;
            for (std::size_t i = 0; i < copies; ++i) repeated += text;
            return repeated;
        }
        return text;
    }
    std::string key() {
        const std::uint8_t choice = byte();
        if (choice < 128) return kKeys[choice % std::size(kKeys)];
        return text();
    }
    rt::Value value(int depth) {
        switch (byte() % 9) {
            case 0: return rt::Value(static_cast<long long>(word()));
            case 1: {
                const std::uint64_t bits = word();
                double number;
                std::memcpy(&number, &bits, sizeof number);
                return rt::Value(number);
            }
            case 2: return rt::Value(text());
            case 3: return rt::Value((byte() & 1) != 0);
            case 4: return rt::Value();
            case 5: {
                rt::Value::Array array;
                const std::size_t count = depth < kMaxDepth ? byte() % kMaxEntries : 0;
                for (std::size_t i = 0; i < count && !done(); ++i) array.push_back(value(depth + 1));
                return rt::Value(std::move(array));
            }
            case 6: return rt::Value(dictionary(depth + 1));
            case 7: return rt::Value(rt::Value::Bytes(3, byte()));
            default: return rt::Value(static_cast<long long>(byte()));
        }
    }
    rt::Value::Dictionary dictionary(int depth) {
        rt::Value::Dictionary dictionary;
        const std::size_t count = depth <= kMaxDepth ? byte() % kMaxEntries : 0;
        for (std::size_t i = 0; i < count && !done(); ++i) dictionary.insert_or_assign(key(), value(depth));
        return dictionary;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A monitor that prints nothing: the fuzzer logs a great deal.
class QuietMonitor final : public APMMonitor {
public:
    using APMMonitor::APMMonitor;
    using APMMonitor::logWithLevel;
    void logWithLevel(std::int64_t, std::int64_t, const std::string&, const std::vector<APMLogContext>&) override {}
};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool isValidName(const std::string& name) { return APMDataTypeValidator::isValidInternalEventParameterName(name, nullptr); }

void checkWithinTheRules(const APMEvent& event) {
    for (const auto& [name, value] : event.parameters()) {
        check(isValidName(name));
        if (auto text = value.stringValue()) {
            // Only engine events that are neither public nor internal-like
            // may keep long texts; every text is UTF-8.
            check(apm_UTF32Length(*text).has_value());
        }
        if (const auto* items = value.arrayValue()) {
            check(items->size() <= APMDataTypeValidator::kMaxArrayItems);
            for (const auto& item : *items) {
                const auto* fields = item.asDictionary();
                check(fields != nullptr);
                for (const auto& [childName, child] : *fields) {
                    check(isValidName(childName));
                    check(!child.asArray() && !child.asDictionary());
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    static const bool installed = [] {
        auto monitor = std::make_shared<QuietMonitor>(APMMonitor::kDefaultLogLevel, std::make_shared<APMASLLogger>(), 1);
        APMInstallMonitor(monitor);
        return true;
    }();
    (void)installed;

    Reader reader(data, size);
    const std::uint8_t flags = reader.byte();
    const bool isPublic = flags & 1;
    // Settings as the configuration delivers them, in and out of their bounds.
    auto config = APMRemoteConfig::defaultInstance();
    config->cacheValue(rt::Value(std::to_string(reader.byte())), "measurement.upload.max_public_event_params");
    config->cacheValue(rt::Value(std::to_string(reader.byte() * 2)), "measurement.upload.max_event_parameter_value_length");
    config->cacheValue(rt::Value(std::to_string(reader.byte() % 40)), "measurement.upload.max_item_scoped_custom_parameters");
    config->cacheValue(rt::Value((flags & 2) ? "1" : "0"), "measurement.item_scoped_custom_parameter_enabled");

    const std::string name = (flags & 4) ? reader.text() : kNames[reader.byte() % std::size(kNames)];
    const std::string origin = (flags & 8) ? reader.text() : kOrigins[reader.byte() % std::size(kOrigins)];
    const auto parameters = reader.dictionary(0);

    auto event = APMEvent::initWithOrigin(origin, isPublic, name, 1700000000.0, (flags & 16) ? 1.0 : 0.0,
                                          APMParameterObjectsFromDictionary(parameters));
    if (!event) return 0;
    check(event->name() == name && event->origin() == origin);
    checkWithinTheRules(*event);
    if (isPublic) check(event->parameters().size() <= 100 + 8);

    event->applyParameters(APMParameterObjectsFromDictionary(reader.dictionary(0)));
    checkWithinTheRules(*event);
    event->addScreenParameters(APMParameterObjectsFromDictionary(reader.dictionary(kMaxDepth)));
    event->setConversion(flags & 32);
    event->setRealtime(flags & 64);
    (void)event->isRealtime();
    (void)event->editEvent();

    // The wire message reads back as an event of the same name, with no
    // parameter it did not have but the error parameters: reading it back
    // checks it again, and parameters laid over it after it was made (a
    // non-numeric "value" of an ad impression) may fail that check.
    auto message = event->protoEvent();
    check(message != nullptr);
    auto bytes = message->protoBuffer();
    check(bytes.has_value());
    auto decoded = APMPBEvent::initWithBuffer(bytes->span());
    check(decoded != nullptr);
    auto back = APMEvent::initWithEventProto(*decoded);
    check(back != nullptr && back->name() == event->name());
    for (const auto& [paramName, value] : back->parameters()) {
        check(event->parameters().count(paramName) != 0 || paramName == kAPMErrorCodeParameter ||
              paramName == kAPMErrorNameParameter || paramName == kAPMErrorLengthParameter);
    }
    return 0;
}
