/*
 * Builds each layout from two tables. kGroups gives a tag its name, mirror origin and slot order.
 * dummyRows gives each (tag, field) pair a serial number, a display definition, an origin rule, a
 * size and its resolutions. The QXDummyGroupBase constructor reads the layout size and the
 * physical display once through currentInputs. It then walks the group's slots, creating a new
 * Dummy and frame for each named one and an empty slot for each nullptr. field() later finds a
 * display by name through the index list the constructor fills.
 */
#include "display/QXDummyGroups.h"

#include <cstring>
#include <functional>
#include <stdexcept>

#include "display/DisplayManager.h"
#include "display/DummyManager.h"
#include "services/SystemInformation.h"

namespace {

// What a group's geometry depends on, read once when the group is built.
// W and H: the physical display's size in the mirrored arrangement, the
// 16:9 virtual display's size in the extended one or without a physical
// display. Wp and Hp: the physical display's own size, when there is one.
struct Inputs {
    double W;
    double H;
    std::optional<double> Wp;
    std::optional<double> Hp;
};

struct GroupRow {
    std::uint8_t tag;
    const char* name;
    platform::DisplayPoint mirrorOrigin;
    std::vector<const char*> slots;  // field names in capture order; nullptr is the empty slot
};

// Tags here match each subclass's kTag. A mirrorOrigin of (10000, -1080) puts the physical display
// 10000 points to the right of the ultra-wide display at (0, 0) in the mirrored arrangement.
const GroupRow kGroups[] = {
    {1, "Horizon three", {0, 0}, {"left", nullptr, "right"}},
    {2, "Vertical three", {0, 0}, {"upper", nullptr, "lower"}},
    {3, "Cross five", {0, 0}, {"left", "right", nullptr, "upper", "lower"}},
    {4, "Ultra-Wide layout", {10000, -1080}, {"center"}},
    {5, "Horizon one", {0, 0}, {nullptr}},
    {6, "Horizon two", {0, 0}, {nullptr, "right"}},
    {7, "Horizon Portrait", {0, 0}, {"left", nullptr, "right"}},
    {8, "Ultra-Wide 21.3:9 layout", {10000, -1080}, {"center"}},
};

struct DummyRow {
    std::uint8_t tag;
    const char* field;
    std::uint32_t serialNum;
    const DummyDefinition& (*definition)();
    std::function<platform::DisplayPoint(const Inputs&)> origin;
    double width;
    double height;
    QXDummyResolution preferred;
    std::function<QXDummyResolution()> large;
};

QXDummyResolution fixed(int w, int h) { return {w, h, true}; }

// The table is built once, on the first call. Only the origin functions and large() run per group,
// so each group's geometry follows the inputs of its own build. Each (tag, field) pair occurs
// once, and every named slot in kGroups has a row. Example for tag 1 with W = 1920 and H = 1080:
// left lands at (-1920, 0) and right at (1920, 0), with both bottoms level with the bottom of the
// W×H area.
const std::vector<DummyRow>& dummyRows() {
    using P = platform::DisplayPoint;
    // Wraps a fixed resolution in a function so rows store it the same way as the 21.3:9 row,
    // whose large-mode value is chosen by isIntelMac() when the group is built.
    auto large = [](int w, int h) { return [w, h] { return fixed(w, h); }; };
    // Tag 3 falls back to 1512 × 982 without a physical display. Upper then goes to (1512 - 1920,
    // -982) = (-408, -982), so its right edge lines up with x = 1512, where right starts.
    static const std::vector<DummyRow> rows = {
        {1, "left", 844050002, &DummyDefinition::standard16x9, [](const Inputs& i) { return P{-1920, i.H - 1080}; },
         1920, 1080, fixed(1920, 1080), large(1600, 900)},
        {1, "right", 844050003, &DummyDefinition::standard16x9, [](const Inputs& i) { return P{i.W, i.H - 1080}; },
         1920, 1080, fixed(1920, 1080), large(1600, 900)},
        {2, "upper", 844050005, &DummyDefinition::standard16x9,
         [](const Inputs& i) { return P{0, -i.Hp.value_or(1080)}; }, 1920, 1080, fixed(1920, 1080), large(1600, 900)},
        {2, "lower", 844050006, &DummyDefinition::standard16x9,
         [](const Inputs& i) { return P{0, i.Hp.value_or(1080)}; }, 1920, 1080, fixed(1920, 1080), large(1600, 900)},
        {4, "center", 844050007, &DummyDefinition::wide32x9, [](const Inputs&) { return P{0, 0}; }, 3840, 1080,
         fixed(3840, 1080), large(3200, 900)},
        {3, "left", 844050008, &DummyDefinition::standard16x9,
         [](const Inputs& i) { return P{-1920, 1080 - i.Hp.value_or(982)}; }, 1920, 1080, fixed(1920, 1080),
         large(1600, 900)},
        {3, "right", 844050009, &DummyDefinition::standard16x9,
         [](const Inputs& i) { return P{i.Wp.value_or(1512), 0}; }, 1920, 1080, fixed(1920, 1080), large(1600, 900)},
        {3, "upper", 844050010, &DummyDefinition::standard16x9,
         [](const Inputs& i) { return P{i.Wp.value_or(1512) - 1920, -i.Hp.value_or(982)}; }, 1920, 1080,
         fixed(1920, 1080), large(1600, 900)},
        {3, "lower", 844050011, &DummyDefinition::standard16x9, [](const Inputs&) { return P{0, 800}; }, 1920, 1080,
         fixed(1920, 1080), large(1600, 900)},
        {8, "center", 844050012, &DummyDefinition::ultraWide64x27, [](const Inputs&) { return P{0, 0}; }, 2560, 1080,
         fixed(2560, 1080), [] { return isIntelMac() ? fixed(1920, 810) : fixed(2240, 945); }},
        {6, "right", 844050013, &DummyDefinition::standard16x9, [](const Inputs& i) { return P{i.W, i.H - 1080}; },
         1920, 1080, fixed(1920, 1080), large(1600, 900)},
        {7, "left", 844050014, &DummyDefinition::portrait9x16, [](const Inputs&) { return P{-1080, -300}; }, 1080,
         1920, fixed(1080, 1920), large(900, 1600)},
        {7, "right", 844050015, &DummyDefinition::portrait9x16, [](const Inputs& i) { return P{i.W, -300}; }, 1080,
         1920, fixed(1080, 1920), large(900, 1600)},
    };
    return rows;
}

// Wp and Hp stay empty without a physical display, so the rows' value_or defaults apply.
Inputs currentInputs() {
    Inputs inputs{DummyManager::layoutPhysicalWidth(), DummyManager::layoutPhysicalHeight(), std::nullopt,
                  std::nullopt};
    if (auto physical = DisplayManager::phsicalDisplay()) {
        inputs.Wp = static_cast<double>(physical->width);
        inputs.Hp = static_cast<double>(physical->height);
    }
    return inputs;
}

}  // namespace

// The tag must be one of kGroups' tags; if several rows matched, the last would win.
QXDummyGroupBase::QXDummyGroupBase(std::uint8_t tag) {
    const GroupRow* group = nullptr;
    for (const auto& row : kGroups) {
        if (row.tag == tag) group = &row;
    }
    info_ = {group->tag, group->name, ""};
    mirrorOrigin_ = group->mirrorOrigin;
    const Inputs inputs = currentInputs();
    for (const char* fieldName : group->slots) {
        if (!fieldName) {
            slots_.emplace_back(std::nullopt);
            continue;
        }
        for (const auto& row : dummyRows()) {
            if (row.tag != tag || std::strcmp(row.field, fieldName) != 0) continue;
            const auto origin = row.origin(inputs);
            QXDefinedDummy defined{std::make_shared<Dummy>(row.definition(), row.serialNum),
                                   {origin.x, origin.y, row.width, row.height},
                                   row.preferred,
                                   row.large()};
            // slots_.size() taken before the push is the new slot's index. The field pointer is a
            // string literal that lives for the whole program, so fields_ can keep it.
            fields_.emplace_back(row.field, slots_.size());
            slots_.emplace_back(std::move(defined));
        }
    }
}

// Linear search by string contents; an unknown name throws std::logic_error.
const QXDefinedDummy& QXDummyGroupBase::field(const char* fieldName) const {
    for (const auto& [name, index] : fields_) {
        if (std::strcmp(name, fieldName) == 0) return *slots_[index];
    }
    throw std::logic_error(std::string("no field ") + fieldName);
}
