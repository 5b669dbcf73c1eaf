/*
 * Implements control values, which carry break, continue or return out of statements. Break and
 * continue are immortal singletons. Each return gets its own object, drawn from a recycler of
 * fixed-size blocks. returnValue and unwrapReturn let a caller keep a returned number unboxed and
 * reuse the object it just unwrapped through a spare slot.
 */
#include "analytics/script/APMPControlValue.h"

#include "analytics/script/APMPUndefinedValue.h"

APMPControlValue::APMPControlValue(Type type, APMPValueRef data)
    : APMPRuntimeValue(kKind), _type(type), _data(data ? std::move(data) : APMPUndefined()) {}

namespace {
using ControlRecycler = APMPBlockRecycler<sizeof(APMPControlValue), 64>;
}  // namespace

void* APMPControlValue::operator new(std::size_t size) { return ControlRecycler::allocate(size); }

void APMPControlValue::operator delete(void* block, std::size_t size) { ControlRecycler::deallocate(block, size); }

APMPRuntimeValue* APMPControlValue::breakValue() {
    static APMPControlValue* instance = [] {
        auto* value = new APMPControlValue(Type::Break, nullptr);
        value->makeImmortal();
        return value;
    }();
    return instance;
}

APMPRuntimeValue* APMPControlValue::continueValue() {
    static APMPControlValue* instance = [] {
        auto* value = new APMPControlValue(Type::Continue, nullptr);
        value->makeImmortal();
        return value;
    }();
    return instance;
}

Ref<APMPControlValue> APMPControlValue::returnValueWithData(APMPValueRef data) {
    return makeRef<APMPControlValue>(Type::Return, std::move(data));
}

// The spare is taken and the slot cleared, so it is never handed out twice. Its type is not reset,
// so the slot must only ever hold a return control value.
Ref<APMPControlValue> APMPControlValue::returnValue(APMPValueRef data, double number, Ref<APMPObject>& spare) {
    Ref<APMPControlValue> control;
    if (spare) {
        control = static_cast<APMPControlValue*>(spare.get());
        spare = nullptr;
    } else {
        control = makeRef<APMPControlValue>(Type::Return, nullptr);
    }
    control->_data = std::move(data);
    control->_number = number;
    return control;
}

// A shared control value cannot be emptied, so only its data is taken, boxing any pending number,
// and `number` is left unchanged. Otherwise the data and number move out, and holder becomes null
// only when the number was unboxed. The emptied object goes to spare; if spare is already
// occupied, the object is released.
void APMPControlValue::unwrapReturn(APMPValueRef& holder, double& number, Ref<APMPObject>& spare) {
    auto* control = static_cast<APMPControlValue*>(holder.get());
    if (!control->isUniquelyReferenced()) {
        holder = control->data();
        return;
    }
    APMPValueRef data = std::move(control->_data);
    number = control->_number;
    if (!spare) spare = std::move(holder);
    holder = std::move(data);
}

std::u16string APMPControlValue::typeText() const {
    switch (_type) {
        case Type::Break: return u"break";
        case Type::Continue: return u"continue";
        case Type::Return: return u"return";
    }
    return {};
}

// Comparing data goes through data(), which boxes any unboxed number on both sides.
bool APMPControlValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const {
    const auto* control = APMPAs<APMPControlValue>(&other);
    return control && (control == this || (control->_type == _type && data()->isEqualTo(*control->data(), context)));
}
