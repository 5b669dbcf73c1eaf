#pragma once

#include <typeinfo>

#include "analytics/script/APMPPropertyMap.h"
#include "analytics/script/APMPRuntimeValue.h"

struct APMPResult;

// A callable: a script function closing over the scope it was defined in, or,
// through subclasses, a native function or module object. Function objects
// carry named properties, which is how modules expose their functions.
class APMPFunctionValue : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Function;
    APMPFunctionValue(std::u16string functionName, std::vector<std::u16string> parameterNames,
                      APMPValueList statements, Ref<APMPScope> definingScope);
    ~APMPFunctionValue() override;

    const std::u16string& functionName() const { return _functionName; }
    const std::vector<std::u16string>& parameters() const { return _parameters; }
    const APMPValueList& statements() const { return _statements; }
    APMPScope* definingScope() const { return _definingScope.get(); }

    bool hasProperty(APMPName name) const { return _propertyMap.hasName(name); }
    void setValue(APMPValueRef value, APMPName name) { _propertyMap.setValue(std::move(value), name); }
    APMPValueRef valueForProperty(APMPName name) const { return _propertyMap.valueForName(name); }
    void removeValueForProperty(APMPName name) { _propertyMap.removeValueForName(name); }
    std::vector<std::u16string> allPropertyNames() const { return _propertyMap.allNames(); }

    // Evaluates the arguments in the caller's scope, left to right, then
    // invokes with their values.
    virtual APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
    virtual APMPValueRef invokeWithEvaluatedArguments(APMPValueSpan arguments, APMPErrorSlot& error);
    // Whether this is a script function itself, not a native subclass that
    // answers calls its own way.
    bool isScriptFunction() const { return typeid(*this) == typeid(APMPFunctionValue); }
    // invokeWithArguments of a script function (isScriptFunction), leaving
    // a number result unboxed. The caller holds a reference to the function
    // for the whole call: the call may drop every other.
    void invokeInto(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error, APMPResult& result);

    std::u16string stringValueOrError(APMPErrorSlot&) const override { return _functionName; }
    double doubleValueOrError(APMPErrorSlot&) const override;
    bool booleanValueOrError(APMPErrorSlot&) const override { return true; }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

    void mark(APMPMarkStack& stack) override;
    void sweep() override;
    bool isMarked() const { return _mark; }

protected:
    // Native objects: a name, no parameters, no body, a scope of their own.
    explicit APMPFunctionValue(std::u16string functionName);

private:
    void invokeWithEvaluatedArgumentsInto(APMPValueSpan arguments, APMPErrorSlot& error, APMPResult& result);
    // Binds `count` argument values to the parameters (taking them when
    // `movable`), then runs the body.
    void runWithArguments(APMPValueRef* arguments, std::size_t count, bool movable, APMPErrorSlot& error,
                          APMPResult& result);
    // Binds the first `count` parameters with `bind(scope, index, name)`
    // (name null: the scope has the parameter at `index` already, else it is
    // to be declared under `name`), the others to undefined, then runs the
    // body.
    template <class Bind>
    void runBound(std::size_t count, Bind&& bind, APMPErrorSlot& error, APMPResult& result);

    std::u16string _functionName;
    std::vector<std::u16string> _parameters;
    std::vector<std::size_t> parameterHashes_;
    std::vector<const APMPAtom*> parameterAtoms_;
    APMPValueList _statements;
    Ref<APMPScope> _definingScope;
    APMPPropertyMap _propertyMap;
    bool _mark = false;
    // Scopes of finished calls, emptied, that no closure kept: a call takes
    // the last one instead of making one. A stack, so that a recursion as
    // deep as the stack has been before allocates no scope per call.
    struct SpareScope {
        Ref<APMPScope> scope;
        bool keepsParameters = false;
    };
    static constexpr std::size_t kMaxSpareScopes = 64;
    // The layout every call scope adopts once its parameters are bound.
    std::uint64_t callLayout_;
    std::vector<SpareScope> spareCallScopes_;
};
