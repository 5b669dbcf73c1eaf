#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display/QXDefinedDummy.h"

struct QXDummyGroupInfo {
    std::uint8_t tag = 0;
    std::string name;
    std::string detail;  // empty in every layout
};

// One of the predefined screen layouts: its virtual displays in capture
// order, with an empty slot where the user's own screen goes. A group's
// values are fixed when it is built; copies share its Dummy objects.
class QXDummyGroup {
public:
    virtual ~QXDummyGroup() = default;

    virtual void disconnectAll() const;
    virtual void connectAll() const;
    virtual const std::vector<std::optional<QXDefinedDummy>>& definedDummys() const = 0;
    virtual QXDummyGroupInfo groupInfo() const = 0;
    virtual platform::DisplayPoint mirrorOrigin() const = 0;
    virtual bool hasEmptySlot() const;
};
