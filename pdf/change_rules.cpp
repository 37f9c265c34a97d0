/*
 * Grades changes to a document from constant tables: a row for each part an object plays, with
 * levels for adding, removing and changing it and exceptions for single dictionary keys. RuleFor
 * picks the row, and FindKeyRule then looks up a changed key in that row's list. The tables are
 * built during static initialization and handed out by reference, so callers share one copy, and
 * an initializer in another source file must not rely on them being ready.
 */
#include "change_rules.h"

#include <algorithm>
#include <string>

#include "pdf_error.h"

namespace korvane::pdf {
namespace {

using L = ModificationLevel;
using J = Judged;

// Must stay defined above kRules: its kForm row copies this list during initialization, which runs
// in order of definition within a file.
const std::vector<KeyRule> kFormKeys{
    {"/Fields", L::kSignatures, J::kFieldItems},
    {"/SigFlags", L::kSignatures},
    {"/DA", L::kFormFilling},
    {"/DR", L::kFormFilling},
    {"/NeedAppearances", L::kFormFilling},
    {"/Q", L::kFormFilling},
};

// Key rules take precedence over the `changed` column. For a kField object, a new /V is
// kFormFilling, while a key outside its list, such as /T, is kOther. The final `true` on the
// kField, kFieldValue and kFieldAppearance rows sets `locked`.
const std::vector<RoleRule> kRules{
    // role                       added              removed           changed          keys
    {Role::kCatalog, L::kOther, L::kOther, L::kOther,
     {{"/DSS", L::kSignatures},
      {"/Extensions", L::kSignatures},
      {"/Metadata", L::kDocumentInformation},
      {"/AcroForm", L::kSignatures, J::kFormKeys}}},
    {Role::kPageTreeNode, L::kOther, L::kOther, L::kOther, {}},
    {Role::kPage, L::kOther, L::kOther, L::kOther, {{"/Annots", L::kAnnotations, J::kAnnotationItems}}},
    {Role::kContent, L::kOther, L::kOther, L::kOther, {}},
    {Role::kAnnotationList, L::kAnnotations, L::kAnnotations, L::kAnnotations, {}, J::kAnnotationItems},
    {Role::kAnnotation, L::kAnnotations, L::kAnnotations, L::kAnnotations, {}},
    {Role::kAnnotationPart, L::kAnnotations, L::kAnnotations, L::kAnnotations, {}},
    {Role::kField, L::kOther, L::kOther, L::kOther,
     {{"/V", L::kFormFilling}, {"/AS", L::kFormFilling}, {"/AP", L::kFormFilling}, {"/RV", L::kFormFilling},
      {"/MK", L::kFormFilling}, {"/DA", L::kFormFilling}, {"/DS", L::kFormFilling}, {"/Q", L::kFormFilling}},
     J::kPlain, true},
    {Role::kFieldValue, L::kFormFilling, L::kOther, L::kFormFilling, {}, J::kPlain, true},
    {Role::kFieldAppearance, L::kFormFilling, L::kOther, L::kFormFilling, {}, J::kPlain, true},
    {Role::kSignatureField, L::kSignatures, L::kOther, L::kOther,
     {{"/V", L::kSignatures}, {"/AP", L::kSignatures}, {"/AS", L::kSignatures}}},
    {Role::kSignatureAppearance, L::kSignatures, L::kOther, L::kSignatures, {}},
    // A signed field and its signature vouch for what they show: neither changes.
    {Role::kSignedField, L::kSignatures, L::kOther, L::kOther, {}},
    {Role::kSignature, L::kSignatures, L::kOther, L::kOther, {}},
    {Role::kForm, L::kSignatures, L::kOther, L::kOther, kFormKeys},
    {Role::kFieldList, L::kSignatures, L::kOther, L::kOther, {}, J::kFieldItems},
    {Role::kFormResources, L::kFormFilling, L::kOther, L::kFormFilling, {}},
    // Certificates, revocation data and timestamps: what nothing else reaches.
    {Role::kValidationData, L::kSignatures, L::kOther, L::kSignatures, {}},
    // Its title and author are what a reader names the document by.
    {Role::kInformation, L::kDocumentInformation, L::kDocumentInformation, L::kDocumentInformation, {}},
    // Outlines, names, actions, JavaScript, embedded files, optional content.
    {Role::kDocumentPart, L::kOther, L::kOther, L::kOther, {}},
};

}  // namespace

const std::vector<RoleRule> &RoleRules() { return kRules; }

const RoleRule &RuleFor(Role role) {
    // A linear search, so if a role had two rows the first would win. A role added to the enum
    // needs a row here, or the lookup throws.
    const auto found = std::find_if(kRules.begin(), kRules.end(), [role](const RoleRule &r) { return r.role == role; });
    if (found == kRules.end()) throw PdfError("no rule for a part an object plays");
    return *found;
}

const std::vector<KeyRule> &FormKeyRules() { return kFormKeys; }

const std::vector<const char *> &ActionKeys() {
    static const std::vector<const char *> keys{"/A", "/AA"};
    return keys;
}

const KeyRule *FindKeyRule(const std::vector<KeyRule> &rules, const std::string &key) {
    // `key` is a std::string, so this compares characters, not pointers. The result points into
    // `rules` and lasts only as long as that vector is unchanged.
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const KeyRule &r) { return key == r.key; });
    return found == rules.end() ? nullptr : &*found;
}

}  // namespace korvane::pdf
