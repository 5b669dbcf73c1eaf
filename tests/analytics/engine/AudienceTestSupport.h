/*
 * Builds audience definition messages for audience tests from plain option structs. Number and
 * Text become number and string filters, and Value wraps either one with a complement flag and a
 * parameter name. EventSpec and PropertySpec wrap values into event and property filters, which
 * audience() gathers into one message. Each builder starts from an empty buffer, builds its child
 * messages first, and writes fields by slot number. Boolean flags that default to false are
 * written only when true, so false leaves the field unset.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"

// Builders of audience definition messages as the configuration server
// sends them. An absent optional leaves the field unset.
namespace audiencetest {

using Message = std::shared_ptr<NANOMessageBase>;

// Each shared message pointer becomes an APMPBObject through the vector's range constructor, the
// element type APMPBSetRepeated takes; an empty list is written as well.
inline void setRepeatedMessages(NANOMessageBase* message, std::int32_t slot, const std::vector<Message>& items) {
    std::vector<APMPBObject> objects(items.begin(), items.end());
    APMPBSetRepeated(message, slot, &objects);
}

struct Number {
    std::optional<std::int32_t> type;
    std::optional<std::string> value;
    std::optional<std::string> minimum;
    std::optional<std::string> maximum;
    // Only true is written; false leaves slot 1 unset instead of storing false.
    bool isFloat = false;
};

inline std::shared_ptr<APMPBNumberFilter> numberFilter(const Number& n) {
    std::shared_ptr<APMPBNumberFilter> filter = APMPBNumberFilter::initWithBuffer({});
    if (n.type) APMPBSetInt32Field(filter.get(), 0, *n.type);
    if (n.isFloat) APMPBSetBoolField(filter.get(), 1, true);
    if (n.value) APMPBSetStringField(filter.get(), 2, *n.value);
    if (n.minimum) APMPBSetStringField(filter.get(), 3, *n.minimum);
    if (n.maximum) APMPBSetStringField(filter.get(), 4, *n.maximum);
    return filter;
}

struct Text {
    std::optional<std::int32_t> type;
    std::optional<std::string> expression;
    // Optional, unlike the other flags, so a test can write an explicit false.
    std::optional<bool> caseSensitive;
    std::vector<std::string> list;
};

inline std::shared_ptr<APMPBStringFilter> stringFilter(const Text& t) {
    std::shared_ptr<APMPBStringFilter> filter = APMPBStringFilter::initWithBuffer({});
    if (t.type) APMPBSetInt32Field(filter.get(), 0, *t.type);
    if (t.expression) APMPBSetStringField(filter.get(), 1, *t.expression);
    if (t.caseSensitive) APMPBSetBoolField(filter.get(), 2, *t.caseSensitive);
    std::vector<APMPBObject> list;
    for (const auto& entry : t.list) list.emplace_back(rt::Value(entry));
    // The list is set on every call, empty or not, with each entry wrapped as a text value.
    APMPBSetRepeated(filter.get(), 3, &list);
    return filter;
}

struct Value {
    std::optional<Text> text;
    std::optional<Number> number;
    bool complement = false;
    std::optional<std::string> parameter;
};

// Text and number may both be set; nothing here makes them exclusive.
inline std::shared_ptr<APMPBFilter> valueFilter(const Value& v) {
    std::shared_ptr<APMPBFilter> filter = APMPBFilter::initWithBuffer({});
    if (v.text) APMPBSetMessage(filter.get(), 0, *stringFilter(*v.text));
    if (v.number) APMPBSetMessage(filter.get(), 1, *numberFilter(*v.number));
    if (v.complement) APMPBSetBoolField(filter.get(), 2, true);
    if (v.parameter) APMPBSetStringField(filter.get(), 3, *v.parameter);
    return filter;
}

struct EventSpec {
    std::optional<std::int32_t> id;
    std::optional<std::string> name;
    std::vector<Value> parameters;
    std::optional<Number> count;
    bool dynamic = false;
    bool sequence = false;
    bool sessionScoped = false;
};

inline std::shared_ptr<APMPBEventFilter> eventFilter(const EventSpec& e) {
    std::shared_ptr<APMPBEventFilter> filter = APMPBEventFilter::initWithBuffer({});
    if (e.id) APMPBSetInt32Field(filter.get(), 0, *e.id);
    if (e.name) APMPBSetStringField(filter.get(), 1, *e.name);
    std::vector<Message> parameters;
    // Each parameter is built as a value filter, and the list goes to slot 2 even when empty.
    for (const auto& p : e.parameters) parameters.push_back(valueFilter(p));
    setRepeatedMessages(filter.get(), 2, parameters);
    if (e.count) APMPBSetMessage(filter.get(), 4, *numberFilter(*e.count));
    if (e.dynamic) APMPBSetBoolField(filter.get(), 5, true);
    if (e.sequence) APMPBSetBoolField(filter.get(), 6, true);
    if (e.sessionScoped) APMPBSetBoolField(filter.get(), 7, true);
    return filter;
}

struct PropertySpec {
    std::optional<std::int32_t> id;
    std::optional<std::string> name;
    std::optional<Value> filter;
    bool dynamic = false;
    bool sequence = false;
    bool sessionScoped = false;
};

inline std::shared_ptr<APMPBPropertyFilter> propertyFilter(const PropertySpec& p) {
    std::shared_ptr<APMPBPropertyFilter> filter = APMPBPropertyFilter::initWithBuffer({});
    if (p.id) APMPBSetInt32Field(filter.get(), 0, *p.id);
    if (p.name) APMPBSetStringField(filter.get(), 1, *p.name);
    if (p.filter) APMPBSetMessage(filter.get(), 2, *valueFilter(*p.filter));
    if (p.dynamic) APMPBSetBoolField(filter.get(), 3, true);
    if (p.sequence) APMPBSetBoolField(filter.get(), 4, true);
    if (p.sessionScoped) APMPBSetBoolField(filter.get(), 5, true);
    return filter;
}

inline std::shared_ptr<APMPBAudience> audience(std::optional<std::int32_t> id, const std::vector<EventSpec>& events,
                                               const std::vector<PropertySpec>& properties = {}) {
    std::shared_ptr<APMPBAudience> message = APMPBAudience::initWithBuffer({});
    if (id) APMPBSetInt32Field(message.get(), 0, *id);
    std::vector<Message> eventFilters, propertyFilters;
    for (const auto& e : events) eventFilters.push_back(eventFilter(e));
    for (const auto& p : properties) propertyFilters.push_back(propertyFilter(p));
    // Properties go to slot 1 and events to slot 2, the reverse of the argument order; both lists
    // are written even when empty.
    setRepeatedMessages(message.get(), 1, propertyFilters);
    setRepeatedMessages(message.get(), 2, eventFilters);
    return message;
}

// Comparison and match types as the wire carries them.
inline constexpr std::int32_t kLess = 1, kGreater = 2, kEqual = 3, kBetween = 4;
inline constexpr std::int32_t kRegex = 1, kBegins = 2, kEnds = 3, kContains = 4, kExact = 5, kInList = 6;

}  // namespace audiencetest
