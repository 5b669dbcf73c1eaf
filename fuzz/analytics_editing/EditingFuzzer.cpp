// Runs arbitrary bytes as an event-editing program: decoded as a Program,
// loaded into an editing host (instructions run, rules registered), then run
// over a fixed event twice, so that state kept from the load and from the
// first event is exercised too. Every run is bounded by the instruction
// limit, the per-run allocation bound and the regular-expression time limit.

#include <cstdint>
#include <span>

#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBProgram.h"
#include "analytics/script/APMPEventEditing.h"

namespace {

APMPEvent fixedEvent() {
    return APMPEvent("purchase", 1700000000000.0,
                     {{"value", rt::Value(12.5)},
                      {"quantity", rt::Value(3)},
                      {"currency", rt::Value("EUR")},
                      {"_o", rt::Value("app")}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        APMPBSetLogSink([](APMPBLogChannel, std::string_view) {});
        return true;
    }();
    (void)quiet;
    auto program = APMPBProgram::initWithBuffer(std::span<const uint8_t>(data, size));
    if (!program) return 0;
    APMPEventEditing host(true);
    APMPErrorSlot loadError;
    host.loadProgram(*program, loadError);
    // The engine drops a host whose program fails to load.
    if (loadError) return 0;
    for (int run = 0; run < 2; ++run) {
        APMPErrorSlot error;
        host.handleEvent(fixedEvent(), error);
        (void)host.hasEdits();
        (void)host.hasCreatedEvents();
    }
    return 0;
}
