#include "analytics/script/APMPRuntimeEntityConverter.h"

#include <cmath>

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPNullValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

APMPValueRef fromHost(const rt::Value& object, APMPScope& scope, APMPErrorSlot& error, int depth) {
    if (depth >= kAPMPMaxNestingDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return APMPUndefined();
    }
    switch (object.type()) {
        case rt::Value::Type::Null: return APMPNullValue::sharedInstance();
        case rt::Value::Type::String: return APMPString(APMPUTF16FromUTF8(*object.asString()));
        case rt::Value::Type::Bool: return APMPBooleanValue::booleanValueWithBool(*object.asBool());
        case rt::Value::Type::Int:
        case rt::Value::Type::Double: return APMPNumber(*object.asDouble());
        case rt::Value::Type::Dictionary: {
            Ref<APMPMapValue> map = APMPObjectManager::mapValueWithScope(scope);
            for (const auto& [key, entry] : *object.asDictionary()) {
                APMPValueRef value = fromHost(entry, scope, error, depth + 1);
                if (error) return APMPUndefined();
                map->setValue(std::move(value), APMPUTF16FromUTF8(key));
            }
            return map;
        }
        case rt::Value::Type::Array: {
            const rt::Value::Array& list = *object.asArray();
            if (list.size() > kAPMPMaxArrayLength) {
                APMPSetError(error, kAPMPErrorValueTooLarge);
                return APMPUndefined();
            }
            APMPValueList elements;
            elements.reserve(list.size());
            for (const rt::Value& element : list) {
                elements.push_back(fromHost(element, scope, error, depth + 1));
                if (error) return APMPUndefined();
            }
            return APMPObjectManager::arrayValueWithArray(std::move(elements), scope);
        }
        default: APMPSetError(error, kAPMPErrorUnconvertibleHostObject); return APMPUndefined();
    }
}

// Marks a container as being copied out for as long as it lives, so that
// meeting it again below itself is noticed.
template <class Container>
class Visit {
public:
    explicit Visit(const Container& container) : container_(const_cast<Container&>(container)) {
        entered_ = !container_.visiting;
        container_.visiting = true;
    }
    ~Visit() {
        if (entered_) container_.visiting = false;
    }
    bool entered() const { return entered_; }

private:
    Container& container_;
    bool entered_;
};

rt::Value toHost(const APMPRuntimeValue& value, APMPErrorSlot& error, int depth);

rt::Value::Dictionary dictionaryFrom(const APMPMapValue& map, APMPErrorSlot& error, int depth) {
    rt::Value::Dictionary dictionary;
    Visit<APMPMapValue> visit(map);
    if (!visit.entered() || depth >= kAPMPMaxNestingDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return dictionary;
    }
    map.propertyMap().forEach([&](const std::u16string& name, const APMPValueRef& entry) {
        if (error) return;
        rt::Value converted = toHost(*entry, error, depth + 1);
        if (error || converted.isNull()) return;
        dictionary.emplace(APMPUTF8FromUTF16(name), std::move(converted));
    });
    return dictionary;
}

rt::Value toHost(const APMPRuntimeValue& value, APMPErrorSlot& error, int depth) {
    switch (value.kind()) {
        case APMPValueKind::Null: return rt::Value();
        case APMPValueKind::Undefined: return rt::Value("");
        case APMPValueKind::Map: return dictionaryFrom(static_cast<const APMPMapValue&>(value), error, depth);
        case APMPValueKind::Array: {
            const auto& array = static_cast<const APMPArrayValue&>(value);
            rt::Value::Array list;
            Visit<APMPArrayValue> visit(array);
            if (!visit.entered() || depth >= kAPMPMaxNestingDepth) {
                APMPSetError(error, kAPMPErrorNestingTooDeep);
                return list;
            }
            for (const APMPValueRef& element : array.allElements()) {
                // A null element stays a null marker in the list.
                list.push_back(toHost(*element, error, depth + 1));
                if (error) break;
            }
            return list;
        }
        default: {
            const double number = value.doubleValueOrError(error);
            if (error) return rt::Value();
            if (!std::isnan(number)) return rt::Value(number);
            std::u16string text = value.stringValueOrError(error);
            if (error) return rt::Value();
            return rt::Value(APMPUTF8FromUTF16(text));
        }
    }
}

}  // namespace

APMPValueRef APMPRuntimeEntityConverter::runtimeValueFromNSObject(const rt::Value& object, APMPScope& scope,
                                                                  APMPErrorSlot& error) {
    return fromHost(object, scope, error, 0);
}

rt::Value APMPRuntimeEntityConverter::objectFromRuntimeValue(const APMPRuntimeValue& value, APMPErrorSlot& error) {
    return toHost(value, error, 0);
}

rt::Value::Dictionary APMPRuntimeEntityConverter::dictionaryFromMapValue(const APMPMapValue& map,
                                                                        APMPErrorSlot& error) {
    return dictionaryFrom(map, error, 0);
}
