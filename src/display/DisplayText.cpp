#include "display/DisplayText.h"

#include "platform/Platform.h"
#include "platform/SystemLog.h"
#include "services/NumberFormat.h"

namespace displaytext {

std::string number(double value) { return formatDouble(value); }
std::string number(float value) { return formatFloat(value); }

std::string point(platform::DisplayPoint p) { return "(" + number(p.x) + ", " + number(p.y) + ")"; }

std::string rect(platform::DisplayRect r) {
    return "(" + number(r.x) + ", " + number(r.y) + ", " + number(r.width) + ", " + number(r.height) + ")";
}

void systemLog(const std::string& line) { platform::use<platform::SystemLog>()->write(platform::LogType::Default, line); }

}  // namespace displaytext
