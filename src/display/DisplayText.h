#pragma once

#include <string>

#include "platform/DisplayServer.h"

// How this subsystem writes numbers and geometry into its log lines: the
// shortest text that reads back as the same number, with ".0" on whole
// numbers ("1080.0", "0.4"), points as "(x, y)" and rectangles as
// "(x, y, width, height)".
namespace displaytext {

std::string number(double value);
std::string number(float value);
std::string point(platform::DisplayPoint p);
std::string rect(platform::DisplayRect r);

// A line for the system log alone (not the session log file).
void systemLog(const std::string& line);

}  // namespace displaytext
