#include "display/DisplayText.h"

#include <charconv>
#include <cmath>

#include "platform/Platform.h"
#include "platform/SystemLog.h"

namespace displaytext {

namespace {

template <class T>
std::string shortest(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string number(double value) { return shortest(value); }
std::string number(float value) { return shortest(value); }

std::string point(platform::DisplayPoint p) { return "(" + number(p.x) + ", " + number(p.y) + ")"; }

std::string rect(platform::DisplayRect r) {
    return "(" + number(r.x) + ", " + number(r.y) + ", " + number(r.width) + ", " + number(r.height) + ")";
}

void systemLog(const std::string& line) { platform::use<platform::SystemLog>()->write(platform::LogType::Default, line); }

}  // namespace displaytext
