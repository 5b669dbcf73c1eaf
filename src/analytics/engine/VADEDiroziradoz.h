#pragma once

#include "analytics/engine/APMMeasurement.h"

// The controller under its public name; it adds no state.
class VADEDiroziradoz final : public APMMeasurement {
public:
    using APMMeasurement::APMMeasurement;
};
