// JSON answers of the services and property lists from disk reach Value's
// parsers: arbitrary bytes must give a value or an error, never a crash, and
// a parsed value must survive its own round trip.
#include <cstdint>
#include <string_view>

#include "runtime/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = rt::Value::fromJSON(text)) {
        auto again = rt::Value::fromJSON(v->toJSON());
        if (!again) __builtin_trap();
    }
    rt::Value::fromPlist(rt::Value::Bytes(data, data + size));
    return 0;
}
