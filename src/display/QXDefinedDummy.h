#pragma once

#include <memory>

#include "display/Dummy.h"
#include "platform/DisplayServer.h"

// A resolution a virtual display should run at, in points.
struct QXDummyResolution {
    int width = 0;
    int height = 0;
    bool hiDPI = false;
    bool operator==(const QXDummyResolution&) const = default;
    // "(width: 1920, height: 1080, hiDPI: true)", for log lines.
    std::string description() const;
};

// A virtual display of a layout with where it goes and how it runs. Copies
// share the one Dummy.
struct QXDefinedDummy {
    std::shared_ptr<Dummy> dummy;
    platform::DisplayRect frame;  // global display space, points
    QXDummyResolution preferredResolution;
    QXDummyResolution largeModeResolution;  // when the large-font setting is on
};
