/*
 * Declares the layout classes. QXDummyGroupBase holds a built group's info, mirror origin and
 * slots. Each subclass only passes its kTag to the protected constructor and exposes its named
 * displays through field(). No member changes the slots after construction, so the references the
 * accessors return live as long as the group.
 */
#pragma once

#include <memory>

#include "display/QXDummyGroup.h"

// The eight layouts. Each is built with new, disconnected Dummy objects
// placed by the geometry table in the source, which reads the physical
// display and the extended-mode setting when the group is built.
class QXDummyGroupBase : public QXDummyGroup {
public:
    const std::vector<std::optional<QXDefinedDummy>>& definedDummys() const override { return slots_; }
    QXDummyGroupInfo groupInfo() const override { return info_; }
    platform::DisplayPoint mirrorOrigin() const override { return mirrorOrigin_; }

protected:
    // Protected, so groups come only through the subclasses, whose kTag must match a kGroups row.
    explicit QXDummyGroupBase(std::uint8_t tag);
    // The virtual display of a named field ("left", "right", ...).
    const QXDefinedDummy& field(const char* fieldName) const;

private:
    QXDummyGroupInfo info_;
    platform::DisplayPoint mirrorOrigin_;
    std::vector<std::optional<QXDefinedDummy>> slots_;
    // Pairs of a field name and its index into slots_, so named access still works after slots_
    // reallocates.
    std::vector<std::pair<const char*, std::size_t>> fields_;
};

class HorizonThreeDummys : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 1;
    HorizonThreeDummys() : QXDummyGroupBase(kTag) {}
    // Throws std::logic_error if the table gives this tag no such field.
    const QXDefinedDummy& left() const { return field("left"); }
    const QXDefinedDummy& right() const { return field("right"); }
};

class VerticalThreeDummys : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 2;
    VerticalThreeDummys() : QXDummyGroupBase(kTag) {}
    const QXDefinedDummy& upper() const { return field("upper"); }
    const QXDefinedDummy& lower() const { return field("lower"); }
};

class CrossFiveDummys : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 3;
    CrossFiveDummys() : QXDummyGroupBase(kTag) {}
    const QXDefinedDummy& left() const { return field("left"); }
    const QXDefinedDummy& right() const { return field("right"); }
    const QXDefinedDummy& upper() const { return field("upper"); }
    const QXDefinedDummy& lower() const { return field("lower"); }
};

class UltraWideDummy : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 4;
    UltraWideDummy() : QXDummyGroupBase(kTag) {}
    const QXDefinedDummy& center() const { return field("center"); }
};

// Its one slot is empty, so it has no named accessors and builds no Dummy.
class HorizonOneDummys : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 5;
    HorizonOneDummys() : QXDummyGroupBase(kTag) {}
};

class HorizonTwoDummys : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 6;
    HorizonTwoDummys() : QXDummyGroupBase(kTag) {}
    const QXDefinedDummy& right() const { return field("right"); }
};

class HorizonPortraitDummys : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 7;
    HorizonPortraitDummys() : QXDummyGroupBase(kTag) {}
    const QXDefinedDummy& left() const { return field("left"); }
    const QXDefinedDummy& right() const { return field("right"); }
};

// Its large-mode resolution depends on the machine and is read when the group is built.
class UltraWideDummy219 : public QXDummyGroupBase {
public:
    static constexpr std::uint8_t kTag = 8;
    UltraWideDummy219() : QXDummyGroupBase(kTag) {}
    const QXDefinedDummy& center() const { return field("center"); }
};
