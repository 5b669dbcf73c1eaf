// Bytes read back from the measurement database come from a file that can be
// damaged: a queued bundle's gzip blob and a raw event's message with its
// nested parameters. Neither may crash or hang the readers.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "analytics/foundation/APMGzip.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    const std::vector<std::uint8_t> bytes(data, data + size);

    // A queue blob: inflated, then parsed as a bundle.
    if (auto inflated = rul_dataByInflatingGzippedData(bytes, nullptr)) {
        APMPBMeasurementBundle::initWithBuffer(*inflated);
    }

    // A raw event's message: every parameter converted as the database reads
    // it.
    if (auto event = APMPBEvent::initWithBuffer(bytes)) {
        if (auto params = APMPBGetRepeated(event.get(), 0, &APMPBEventParam::messageClass())) {
            for (auto& item : *params) {
                if (auto* param = std::get_if<std::shared_ptr<NANOMessageBase>>(&item); param && *param) {
                    APMDatabase::parametersFromEventParam(static_cast<const APMPBEventParam*>(param->get()), true,
                                                          nullptr);
                }
            }
        }
    }
    return 0;
}
