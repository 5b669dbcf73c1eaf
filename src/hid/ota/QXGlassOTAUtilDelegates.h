#pragma once

// What the firmware-update coordinator hears from each chip's update.

class QXGlassMCUUtilDelegate {
public:
    virtual ~QXGlassMCUUtilDelegate() = default;
    virtual void updateDidSucceed() = 0;
    virtual void updateDidFailed() = 0;
    // The share of the image sent, 0 to 1.
    virtual void mcuUpdateProgress(float fraction) = 0;
};

class QXGlass7911OTAUtilDelegate {
public:
    virtual ~QXGlass7911OTAUtilDelegate() = default;
    virtual void glass7911UpdateDidSucceed() = 0;
    virtual void glass7911UpdateDidFailed() = 0;
    // The glasses' own percentage, divided by 100.
    virtual void glass7911UpdateProgress(float fraction) = 0;
};

class QXGlassOSDUtilDelegate {
public:
    virtual ~QXGlassOSDUtilDelegate() = default;
    virtual void osdUpdateDidSucceed() = 0;
    virtual void osdUpdateDidFailed() = 0;
    // Already the position of the whole update's bar (0.9 to 1.0).
    virtual void osdUpdateProgress(float progress) = 0;
};
