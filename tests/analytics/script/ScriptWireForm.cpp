/*
 * Builds RuntimeEntity messages from statement trees parsed out of the test notation. entityFrom
 * writes a kind tag into field 0 and the value into a field chosen by that tag. It recurses
 * depth-first through statement arguments, gathering the child entities into repeated field 1.
 * Values of any other kind record a non-fatal test failure and return the new entity unchanged.
 */
#include "ScriptWireForm.h"

#include <gtest/gtest.h>

#include "ScriptNotation.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"

namespace scripttest {

std::shared_ptr<NANOMessageBase> newEntity() {
    // Ownership is taken out of the unique pointer from the factory and handed to a shared_ptr.
    return std::shared_ptr<NANOMessageBase>(APMPBRuntimeEntity::initWithMessageInfo(nullptr).release());
}

std::shared_ptr<NANOMessageBase> entityFrom(const APMPRuntimeValue& value) {
    auto entity = newEntity();
    NANOMessageBase* e = entity.get();
    switch (value.kind()) {
        case APMPValueKind::String:
            APMPBSetInt32Field(e, 0, 1);
            APMPBSetStringField(e, 3, APMPUTF8FromUTF16(static_cast<const APMPStringValue&>(value).value()));
            break;
        case APMPValueKind::Number:
            APMPBSetInt32Field(e, 0, 2);
            APMPBSetDoubleField(e, 5, static_cast<const APMPNumberValue&>(value).value());
            break;
        case APMPValueKind::Boolean:
            APMPBSetInt32Field(e, 0, 3);
            APMPBSetBoolField(e, 4, static_cast<const APMPBooleanValue&>(value).value());
            break;
        case APMPValueKind::Statement: {
            const auto& statement = static_cast<const APMPStatementValue&>(value);
            APMPBSetInt32Field(e, 0, 4);
            APMPBSetStringField(e, 2, APMPUTF8FromUTF16(statement.functionName()));
            std::vector<APMPBObject> arguments;
            // Each argument becomes its own entity first, so nested statements are encoded
            // bottom-up before the parent sets its repeated field.
            for (const APMPValueRef& argument : statement.arguments()) arguments.emplace_back(entityFrom(*argument));
            APMPBSetRepeated(e, 1, &arguments);
            break;
        }
        default: ADD_FAILURE() << "no wire form for " << describe(value);
    }
    return entity;
}

}  // namespace scripttest
