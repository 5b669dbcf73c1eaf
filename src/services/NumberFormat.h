#pragma once

#include <string>

// The shortest decimal text that reads back as the same double, with ".0"
// on whole numbers ("0.9", "12.5", "2.0", "1e+16", "inf", "nan").
std::string formatDouble(double value);
// The same for a float: its own shortest text ("0.1", not "0.10000000149011612").
std::string formatFloat(float value);
