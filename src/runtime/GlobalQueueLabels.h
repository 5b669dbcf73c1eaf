#pragma once

#include <array>
#include <utility>

#include "runtime/Runtime.h"

namespace rt {

// The global queues of both worlds, with the labels the platform gives them.
inline constexpr std::array<std::pair<QoS, const char*>, 5> kGlobalQueueLabels{{
    {QoS::UserInteractive, "com.apple.root.user-interactive-qos"},
    {QoS::UserInitiated, "com.apple.root.user-initiated-qos"},
    {QoS::Default, "com.apple.root.default-qos"},
    {QoS::Utility, "com.apple.root.utility-qos"},
    {QoS::Background, "com.apple.root.background-qos"},
}};

}  // namespace rt
