/*
 * Turns modification levels into names and back through one table, and maps a DocMDP permission
 * number to a level.
 */
#include "modification_level.h"

#include <iterator>

namespace korvane::pdf {
namespace {

// Indexed by the enum's value, so the order must match ModificationLevel's.
constexpr const char *kNames[] = {"none", "signatures", "form-filling", "annotations", "document-information", "other"};

}  // namespace

const char *LevelName(ModificationLevel level) { return kNames[static_cast<int>(level)]; }

std::optional<ModificationLevel> LevelNamed(const std::string &name) {
    for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i)
        if (name == kNames[i]) return static_cast<ModificationLevel>(i);
    return std::nullopt;
}

ModificationLevel LevelOfDocMdp(int permissions) {
    // Zero and negatives also permit nothing; above 2, 7 counts like 3.
    if (permissions <= 1) return ModificationLevel::kNone;
    return permissions == 2 ? ModificationLevel::kFormFilling : ModificationLevel::kAnnotations;
}

}  // namespace korvane::pdf
