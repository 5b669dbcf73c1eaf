/*
 * A program node: an opcode text with its arguments, which works out once, at construction, its
 * opcode number, its row of the opcode table, its cost and its interned name. The evaluator that
 * owns the opcode is looked up on first use and kept. Running goes through `runner_`, which starts
 * as `chooseRunner`; the first run replaces it with the runner the registrar picks, so later runs
 * call that runner directly. Equality is structural: same text, with arguments compared pairwise
 * under a nesting-depth limit.
 */
#include "analytics/script/APMPStatementValue.h"

#include "analytics/script/APMPCommandRegistrar.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNameTable.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPNumericProgram.h"
#include "analytics/script/APMPStringValue.h"

namespace {

// Reads the text as a decimal opcode of one or two digits with no leading zero. "7" gives 7, while
// "07", "123" and "x" give -1, and so does any number at or above `APMPOpcode::kCount`.
int opcodeOf(const std::u16string& text) {
    if (text.empty() || text.size() > 2) return -1;
    if (text.size() == 2 && text[0] == u'0') return -1;
    int number = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return -1;
        number = number * 10 + (c - u'0');
    }
    return number < APMPOpcode::kCount ? number : -1;
}

}  // namespace

// These initializers read the member `_functionName`, not the moved-from parameter. `descriptor_`
// reads `opcode_` and `cost_` reads `descriptor_`, so all of them depend on the order in which the
// members are declared.
APMPStatementValue::APMPStatementValue(std::u16string functionName, APMPValueList arguments)
    : APMPRuntimeValue(kKind),
      _functionName(std::move(functionName)),
      _arguments(std::move(arguments)),
      hash_(APMPName::hashOf(_functionName)),
      opcode_(opcodeOf(_functionName)),
      descriptor_(&APMPOpcodeDescriptorOf(opcode_)),
      cost_(descriptor_->cost) {
    // The texts a program spells out name its variables, functions and
    // properties: they are entered in the table of names once, here, so that
    // lookups by them compare atoms.
    if ((atom_ = APMPNameTable::intern(_functionName))) hash_ = atom_->hash;
    // String-literal arguments are interned as well, so the names they carry can also be compared
    // by atom.
    for (const APMPValueRef& argument : _arguments) {
        if (const auto* text = APMPAs<APMPStringValue>(argument.get())) text->intern();
    }
}

APMPStatementValue::~APMPStatementValue() = default;

// The member is mutable, so a runner holding a const statement can attach the program it built for
// it.
void APMPStatementValue::setNumericProgram(std::unique_ptr<APMPNumericProgram> program) const {
    numericProgram_ = std::move(program);
}

// Two statements are equal when they have the same text, the same number of arguments and pairwise
// equal arguments. Once `context.depth` reaches `kAPMPMaxNestingDepth`, the answer is false rather
// than recursing further. The depth is restored before returning, so sibling comparisons start
// from the same level.
bool APMPStatementValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const {
    const auto* statement = APMPAs<APMPStatementValue>(&other);
    if (!statement) return false;
    if (statement == this) return true;
    if (statement->_functionName != _functionName || statement->_arguments.size() != _arguments.size()) return false;
    if (context.depth >= kAPMPMaxNestingDepth) return false;
    ++context.depth;
    bool equal = true;
    for (std::size_t i = 0; equal && i < _arguments.size(); ++i) {
        equal = _arguments[i]->isEqualTo(*statement->_arguments[i], context);
    }
    --context.depth;
    return equal;
}

APMPCommandEvaluator& APMPStatementValue::evaluator() const {
    // The registrar is asked only on the first call; later calls return the cached pointer.
    if (!evaluator_) evaluator_ = &APMPCommandRegistrar::sharedInstance().evaluatorFor(*this);
    return *evaluator_;
}

// This is the initial value of `runner_`: it asks the registrar once for the runner that fits this
// statement, stores it, and runs it for this first evaluation too.
void APMPStatementValue::chooseRunner(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                                      APMPResult& result) {
    statement.runner_ = APMPCommandRegistrar::sharedInstance().runnerFor(statement);
    statement.run(scope, error, result);
}
