#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/DummyDefinition.h"
#include "platform/VirtualDisplayFactory.h"

// A virtual display made by the application. Creating a Dummy makes no
// display; connect() does, and disconnect() (or dropping the Dummy) removes it.
class Dummy {
public:
    Dummy(DummyDefinition dummyDefinition, std::uint32_t serialNum);
    virtual ~Dummy() = default;
    Dummy(const Dummy&) = delete;
    Dummy& operator=(const Dummy&) = delete;

    // The serial number is the Dummy's identity.
    bool operator==(const Dummy& other) const { return serialNum == other.serialNum; }

    // "Dummy " and the first word of the definition's description: "Dummy 16:9".
    virtual std::string name() const;
    // Returns whether the virtual display now exists. With afterSleep, acts
    // only on a Dummy that was disconnected for sleep.
    virtual bool connect(bool afterSleep);
    virtual void disconnect(bool forSleep);

    static std::unique_ptr<platform::VirtualDisplay> createVirtualDisplay(const DummyDefinition& definition,
                                                                          const std::string& name,
                                                                          std::uint32_t serialNum, bool hiDPI);

    // What the platform is told of a definition.
    static std::uint32_t productID(const DummyDefinition& definition);
    // A 24-inch diagonal split by the aspect ratio: (width, height) in millimetres.
    static std::pair<double, double> sizeInMillimeters(const DummyDefinition& definition);
    static std::vector<platform::VirtualDisplayMode> modes(const DummyDefinition& definition);

    static constexpr std::uint32_t kVendorID = 0xF0F0;
    static constexpr double kModeRefreshRate = 120.0;
    static constexpr double kDiagonalInches = 24;

    std::unique_ptr<platform::VirtualDisplay> virtualDisplay;
    DummyDefinition dummyDefinition;
    std::uint32_t serialNum;
    bool isConnected = false;
    bool isSleepDisconnected = false;
    std::string associatedDisplayPrefsId;
    std::string associatedDisplayName;
    std::uint32_t displayIdentifier = 0;
};
