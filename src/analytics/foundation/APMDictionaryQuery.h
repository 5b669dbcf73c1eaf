#pragma once

#include <map>
#include <string>

#include "runtime/Value.h"

// URL query strings of dictionaries and back.

// "key=value" per entry, joined with "&", in the dictionary's order. Keys and
// values are percent-encoded; besides what a query may never hold, "&", "="
// and "+" are escaped too, since reading a query splits at the first two and
// turns the last into a blank.
std::string apm_queryString(const rt::Value::Dictionary& dictionary);
// Later parts are read first, so the first occurrence of a repeated key wins;
// a part without "=" maps to the empty string.
std::map<std::string, std::string> apm_dictionaryWithHttpArgumentsString(const std::string& arguments);
