#pragma once

class APMMeasurement;

// Bundling of raw events for the controller, on its worker queue.
class APMMeasurementBundler {
public:
    explicit APMMeasurementBundler(APMMeasurement& measurement) : measurement_(measurement) {}

    bool bundleRawEvents();

private:
    APMMeasurement& measurement_;
};
