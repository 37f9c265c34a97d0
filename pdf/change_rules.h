// What a later revision may do to an object, by the part the object plays:
// the rules as data. A change that no rule explains is "other".
#pragma once

#include <string>
#include <vector>

#include "modification_level.h"
#include "revision_roles.h"

namespace korvane::pdf {

// How a key's value, or a whole object, is judged.
enum class Judged {
    kPlain,            // any change is the rule's level
    kAnnotationItems,  // a list of annotations: by what it adds and removes
    kFieldItems,       // a list of fields: by what it adds and removes
    kFormKeys,         // a form dictionary: by the form's key rules
};

struct KeyRule {
    const char *key;
    ModificationLevel level;
    Judged judged = Judged::kPlain;
};

struct RoleRule {
    Role role;
    ModificationLevel added;    // a new object that plays the part
    ModificationLevel removed;  // the object no longer there
    ModificationLevel changed;  // rewritten, where no key rule explains it
    // When not empty, the only keys that may change, each at its level;
    // any other key that changes is `changed`.
    std::vector<KeyRule> keys;
    Judged whole = Judged::kPlain;  // how the object is judged when no key rule applies
    bool locked = false;            // a field lock forbids the change
};

// One rule per part.
const std::vector<RoleRule> &RoleRules();
const RoleRule &RuleFor(Role role);

// The keys of a form dictionary (/AcroForm) that may change: the field list
// grows with signatures and /SigFlags marks them; default appearances and
// resources restyle fields, and /NeedAppearances has readers redraw them
// from their values, which is filling in the form.
const std::vector<KeyRule> &FormKeyRules();

// The keys that hold what a reader does when an object is used, shown or
// left: links, scripts, form submissions. Whatever part the object plays,
// an action it brings or changes acts on the document.
const std::vector<const char *> &ActionKeys();

// The rule that names `key`, or null.
const KeyRule *FindKeyRule(const std::vector<KeyRule> &rules, const std::string &key);

}  // namespace korvane::pdf
