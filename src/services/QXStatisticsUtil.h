#pragma once

#include <string>
#include <vector>

// A named series of numbers bounded by capacity: when full it keeps the
// newer half. logStatistics() writes its summary through QXLogger.
class QXStatisticsUtil {
public:
    std::string name = "QXStatisticsUtil default name";
    long capacity = 1024;

    void append(double value);
    void logStatistics() const;
    const std::vector<double>& values() const { return values_; }

private:
    std::vector<double> values_;
};
