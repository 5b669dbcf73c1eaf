/*
 * Turns a purchased store transaction into the MD5 of its identifier, and refuses and logs
 * identifiers that could not tell one purchase from another.
 */
#include "analytics/engine/APMPurchaseTransactionFingerprint.h"

#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMLogContext.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMStringBit.h"

std::optional<std::string> APMPurchaseTransactionFingerprint::transactionFingerprint(
    const APMPaymentTransaction& transaction) {
    // Transactions that are not purchased return nothing, and nothing is logged for them.
    if (transaction.transactionState != APMPaymentTransaction::kStatePurchased) return std::nullopt;
    // Every log below carries this error code as its context, or an empty context when the
    // transaction has none.
    const APMLogContext errorCode =
        transaction.errorCode ? APMLogContext(static_cast<long long>(*transaction.errorCode)) : APMLogContext();
    auto& monitor = *APMMeasurement::monitor();
    if (!transaction.transactionIdentifier) {
        monitor.logWithLevel(kLevelError, 21015, "Transaction identifier is nil. Code", errorCode);
        return std::nullopt;
    }
    const std::string& identifier = *transaction.transactionIdentifier;
    if (identifier.empty()) {
        monitor.logWithLevel(kLevelError, 21016, "Transaction identifier is empty. Code", errorCode);
        return std::nullopt;
    }
    // Stores hand out identifiers such as "0" or "0000-0000" for transactions
    // they have not numbered; all of them would look like one purchase.
    if (identifier.find_first_not_of("0-") == std::string::npos) {
        // For example, "0-00" has no character outside '0' and '-', so find_first_not_of returns
        // npos and the identifier is refused; "0-01" passes.
        monitor.logWithLevel(kLevelError, 21017, "Transaction identifier is only zeroes. Code", errorCode);
        return std::nullopt;
    }
    // Only identifiers that pass all three checks reach the hash, so equal identifiers always give
    // equal fingerprints.
    return apm_MD5String(identifier);
}
