#include "analytics/interface/APMInAppPurchaseTransactionReporter.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMInAppPurchaseTransactionReporter {
public:
    void paymentQueue(std::shared_ptr<APMPaymentQueue>, const std::vector<APMPaymentTransaction>&) override {}
    void reportTransactionWithProductID(const std::string&, std::int64_t, const std::string&, const std::string&,
                                        double, const rt::Value&, const rt::Value&, const rt::Value&) override {}
};

using Seam = APMEngineSeam<APMInAppPurchaseTransactionReporter, StandIn>;

}  // namespace

std::shared_ptr<APMInAppPurchaseTransactionReporter> APMInAppPurchaseTransactionReporter::sharedInstance() {
    return Seam::current();
}

void APMInAppPurchaseTransactionReporter::install(std::shared_ptr<APMInAppPurchaseTransactionReporter> reporter) {
    Seam::install(std::move(reporter));
}
