/*
 * Implements the log-text helpers on the shared number formatters; point and rect only join those
 * numbers, and systemLog writes at the default level.
 */
#include "display/DisplayText.h"

#include "services/NumberFormat.h"
#include "services/QXLogger.h"

namespace displaytext {

std::string number(double value) { return formatDouble(value); }
std::string number(float value) { return formatFloat(value); }

std::string point(platform::DisplayPoint p) { return "(" + number(p.x) + ", " + number(p.y) + ")"; }

std::string rect(platform::DisplayRect r) {
    return "(" + number(r.x) + ", " + number(r.y) + ", " + number(r.width) + ", " + number(r.height) + ")";
}

void systemLog(const std::string& line) { QXLogger::writeToSystemLog(OSLogType::Default, line); }

}  // namespace displaytext
