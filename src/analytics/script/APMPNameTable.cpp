/*
 * Keeps the process-wide atom table behind a mutex. intern returns an existing atom for the text,
 * or, if there is room, stores a new heap atom whose own text backs the map's key.
 */
#include "analytics/script/APMPNameTable.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Table {
    std::mutex lock;
    // Keys view the atoms' own texts.
    std::unordered_map<std::u16string_view, std::unique_ptr<APMPAtom>> atoms;
};

Table& table() {
    // The table is allocated once and never destroyed, so atoms already handed out stay valid for
    // the whole process.
    static Table* instance = new Table;
    return *instance;
}

}  // namespace

const APMPAtom* APMPNameTable::intern(std::u16string_view text) {
    if (text.size() > kMaxAtomLength) return nullptr;
    Table& names = table();
    const std::lock_guard guard(names.lock);
    const auto found = names.atoms.find(text);
    if (found != names.atoms.end()) return found->second.get();
    if (names.atoms.size() >= kMaxAtoms) return nullptr;
    auto atom = std::make_unique<APMPAtom>(APMPAtom{std::u16string(text), APMPName::hashOf(text)});
    const APMPAtom* interned = atom.get();
    // The key views the atom's own text rather than the caller's, which need not outlive the call.
    // Moving the unique_ptr leaves the atom's address unchanged.
    names.atoms.emplace(std::u16string_view(interned->text), std::move(atom));
    return interned;
}
