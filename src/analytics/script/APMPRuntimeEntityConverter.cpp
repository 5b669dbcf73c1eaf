/*
 * Converts in three directions: RuntimeEntity wire messages into runtime values, host rt::Value
 * trees into runtime values, and runtime values back into host values. Each walk is recursive and
 * carries a depth that the public entry points start at 0; reaching kAPMPMaxNestingDepth sets the
 * nesting error. Every conversion writes into one shared APMPErrorSlot, and each loop checks it
 * after every child, so the first failure stops the walk. Converting into runtime values then
 * returns undefined, while copying out returns what was built so far with the error set. Copying
 * out also flags each map and array it is inside, so a container met again within itself fails
 * instead of recursing forever.
 */
#include "analytics/script/APMPRuntimeEntityConverter.h"

#include <cmath>
#include <string_view>

#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPNullValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// Slots of the RuntimeEntity message.
enum RuntimeEntitySlot : std::int32_t {
    // Field numbers given to the APMPB accessors; the kind field chooses which one of the value
    // slots is read.
    kEntityKind = 0,
    kEntityArguments = 1,
    kEntityOpcode = 2,
    kEntityString = 3,
    kEntityBoolean = 4,
    kEntityNumber = 5,
};
// Any other kind, including 0 for a missing kind field, is rejected by fromEntity with the
// unknown-kind error.
enum RuntimeEntityKind : std::int32_t {
    kKindString = 1,
    kKindNumber = 2,
    kKindBoolean = 3,
    kKindStatement = 4,
};

// Fields are read by slot number, so a message of another type must not be read with these
// numbers; fromEntity treats it as kind 0.
bool isRuntimeEntity(const NANOMessageBase& entity) {
    return std::string_view(entity.messageID()) == APMPBRuntimeEntity::kMessageName;
}

// Declared ahead because statement arguments recurse back through fromEntity.
APMPValueRef fromEntity(const NANOMessageBase& entity, APMPErrorSlot& error, int depth);

// Checks that the opcode is present, then checks depth, then converts each argument one level
// deeper; with both faults present, the missing opcode is the error reported.
APMPValueRef statementFromEntity(const NANOMessageBase& entity, APMPErrorSlot& error, int depth) {
    // Absent fields are tested first: reading one would log a failure.
    if (!APMPBHasField(&entity, kEntityOpcode)) {
        APMPSetError(error, kAPMPErrorStatementWithoutOpcode);
        return APMPUndefined();
    }
    if (depth >= kAPMPMaxNestingDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return APMPUndefined();
    }
    // The field is known to be present here, so the empty fallback only covers a read that still
    // yields nothing.
    const std::u16string opcode = APMPUTF16FromUTF8(APMPBGetString(&entity, kEntityOpcode).value_or(""));
    // The arguments come back as copies; a copy the codec refuses (nested
    // too deep) must fail the statement rather than leave it without them.
    auto items = APMPBGetRepeated(&entity, kEntityArguments, &APMPBRuntimeEntity::messageClass());
    if (!items) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return APMPUndefined();
    }
    APMPValueList arguments;
    arguments.reserve(items->size());
    for (const APMPBObject& item : *items) {
        // Repeated elements are variants; only a non-null message pointer is accepted, and
        // anything else fails the whole statement.
        const auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&item);
        if (!message || !*message) {
            APMPSetError(error, kAPMPErrorUnknownEntityKind);
            return APMPUndefined();
        }
        arguments.push_back(fromEntity(**message, error, depth + 1));
        // The first failing argument ends the statement; the arguments converted so far are
        // dropped with the vector.
        if (error) return APMPUndefined();
    }
    return makeRef<APMPStatementValue>(opcode, std::move(arguments));
}

APMPValueRef fromEntity(const NANOMessageBase& entity, APMPErrorSlot& error, int depth) {
    // Kind is 0 when the message is not a RuntimeEntity or has no kind field, which lands in the
    // default case.
    const std::int32_t kind =
        isRuntimeEntity(entity) && APMPBHasField(&entity, kEntityKind) ? APMPBGetInt32(&entity, kEntityKind) : 0;
    switch (kind) {
        // Literal kinds have no children, so they need neither the error slot nor the depth.
        case kKindString: return APMPRuntimeEntityConverter::stringValueFromRuntimeEntity(entity);
        case kKindNumber: return APMPRuntimeEntityConverter::numberValueFromRuntimeEntity(entity);
        case kKindBoolean: return APMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(entity);
        case kKindStatement: return statementFromEntity(entity, error, depth);
        default: APMPSetError(error, kAPMPErrorUnknownEntityKind); return APMPUndefined();
    }
}

// Depth is checked before the type, so even a scalar at the cap fails; a list nested to the cap
// fails at its innermost element.
APMPValueRef fromHost(const rt::Value& object, APMPScope& scope, APMPErrorSlot& error, int depth) {
    if (depth >= kAPMPMaxNestingDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return APMPUndefined();
    }
    switch (object.type()) {
        case rt::Value::Type::Null: return APMPNullValue::sharedInstance();
        case rt::Value::Type::String: return APMPString(APMPUTF16FromUTF8(*object.asString()));
        case rt::Value::Type::Bool: return APMPBooleanValue::booleanValueWithBool(*object.asBool());
        // Int and Double share one path and both become a script number.
        case rt::Value::Type::Int:
        case rt::Value::Type::Double: return APMPNumber(*object.asDouble());
        case rt::Value::Type::Dictionary: {
            // Made through the object manager of the scope so the map is registered with it, as
            // arrays are below.
            Ref<APMPMapValue> map = APMPObjectManager::mapValueWithScope(scope);
            for (const auto& [key, entry] : *object.asDictionary()) {
                APMPValueRef value = fromHost(entry, scope, error, depth + 1);
                // A failed entry abandons the partly filled map and yields undefined.
                if (error) return APMPUndefined();
                map->setValue(std::move(value), APMPUTF16FromUTF8(key));
            }
            return map;
        }
        case rt::Value::Type::Array: {
            const rt::Value::Array& list = *object.asArray();
            // The length cap is tested before reserve, so an oversized list never allocates its
            // element vector.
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
        // Every host type not listed above has no script form.
        default: APMPSetError(error, kAPMPErrorUnconvertibleHostObject); return APMPUndefined();
    }
}

// Marks a container as being copied out for as long as it lives, so that
// meeting it again below itself is noticed.
template <class Container>
class Visit {
public:
    // The flag is set on a const container, hence the cast; entered_ is false when the flag was
    // already set, meaning this container is an ancestor in the current copy.
    explicit Visit(const Container& container) : container_(const_cast<Container&>(container)) {
        entered_ = !container_.visiting;
        container_.visiting = true;
    }
    // Only the Visit that set the flag clears it, so a refused inner visit does not unmark the
    // ancestor still being copied.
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
    // The visit lives until return, so the flag stays set while every entry is converted.
    Visit<APMPMapValue> visit(map);
    if (!visit.entered() || depth >= kAPMPMaxNestingDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        // A self-containing or too deep map gives an empty dictionary with the error set.
        return dictionary;
    }
    map.propertyMap().forEach([&](const std::u16string& name, const APMPValueRef& entry) {
        // forEach cannot be stopped, so once an error is set the remaining entries are skipped
        // here.
        if (error) return;
        rt::Value converted = toHost(*entry, error, depth + 1);
        // Entries that convert to null are left out; a null nested inside an array is kept.
        if (error || converted.isNull()) return;
        dictionary.emplace(APMPUTF8FromUTF16(name), std::move(converted));
    });
    return dictionary;
}

rt::Value toHost(const APMPRuntimeValue& value, APMPErrorSlot& error, int depth) {
    switch (value.kind()) {
        case APMPValueKind::Null: return rt::Value();
        // Undefined becomes an empty string, so unlike null it survives inside dictionaries.
        case APMPValueKind::Undefined: return rt::Value("");
        case APMPValueKind::Map: return dictionaryFrom(static_cast<const APMPMapValue&>(value), error, depth);
        case APMPValueKind::Array: {
            const auto& array = static_cast<const APMPArrayValue&>(value);
            rt::Value::Array list;
            Visit<APMPArrayValue> visit(array);
            // Same guard as for maps: re-entry or the depth cap returns the still empty list with
            // the error set.
            if (!visit.entered() || depth >= kAPMPMaxNestingDepth) {
                APMPSetError(error, kAPMPErrorNestingTooDeep);
                return list;
            }
            for (const APMPValueRef& element : array.allElements()) {
                // A null element stays a null marker in the list.
                list.push_back(toHost(*element, error, depth + 1));
                // The list is returned partly filled; the caller learns of the failure through the
                // error slot.
                if (error) break;
            }
            return list;
        }
        default: {
            // The number is tried first; a value whose number is NaN falls through to its text,
            // and a plain value fails here with the no-number error and gives null.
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

// Public entry points start every walk at depth 0.
APMPValueRef APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(const NANOMessageBase& entity,
                                                                       APMPErrorSlot& error) {
    return fromEntity(entity, error, 0);
}

APMPValueRef APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(const APMPBObject& entity,
                                                                       APMPErrorSlot& error) {
    // Same rule as for statement arguments: only a non-null message is converted.
    const auto* message = std::get_if<std::shared_ptr<NANOMessageBase>>(&entity);
    if (!message || !*message) {
        APMPSetError(error, kAPMPErrorUnknownEntityKind);
        return APMPUndefined();
    }
    return fromEntity(**message, error, 0);
}

APMPValueRef APMPRuntimeEntityConverter::stringValueFromRuntimeEntity(const NANOMessageBase& entity) {
    // A missing string field gives an empty string rather than an error.
    if (!APMPBHasField(&entity, kEntityString)) return APMPString(u"");
    return APMPString(APMPUTF16FromUTF8(APMPBGetString(&entity, kEntityString).value_or("")));
}

APMPValueRef APMPRuntimeEntityConverter::numberValueFromRuntimeEntity(const NANOMessageBase& entity) {
    // A missing number field gives NaN.
    if (!APMPBHasField(&entity, kEntityNumber)) return APMPNumber(NAN);
    return APMPNumber(APMPBGetDouble(&entity, kEntityNumber));
}

APMPValueRef APMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(const NANOMessageBase& entity) {
    // A missing boolean field reads as false.
    const bool value = APMPBHasField(&entity, kEntityBoolean) && APMPBGetBool(&entity, kEntityBoolean);
    return APMPBooleanValue::booleanValueWithBool(value);
}

APMPValueRef APMPRuntimeEntityConverter::statementValueFromRuntimeEntity(const NANOMessageBase& entity,
                                                                        APMPErrorSlot& error) {
    return statementFromEntity(entity, error, 0);
}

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
