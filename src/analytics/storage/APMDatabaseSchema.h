#pragma once

#include <map>
#include <string>
#include <vector>

#include "analytics/storage/APMSqliteStore.h"

// One table of the measurement database: the columns it is created with
// (all required), the nullable columns later versions added, and the columns
// whose declared type changed.
struct APMTableSchema {
    std::string name;
    APMColumnInfo elementaryColumnInfo;
    APMColumnInfo addOnColumnInfo;
    std::map<std::string, std::string> modifyColumnInfo;
};

// The file format of the measurement database: its 13 tables.
const std::vector<APMTableSchema>& APMMeasurementDatabaseSchema();
