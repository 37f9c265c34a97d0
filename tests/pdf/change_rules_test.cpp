// The rules of what a later revision may do, checked as data: one rule per
// part, and no rule lets a change through that a reader shows on a page or
// that acts on the document at a level below "other".
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "change_rules.h"

namespace korvane::pdf {
namespace {

using L = ModificationLevel;

TEST(ChangeRules, OneRulePerPart) {
    std::set<int> seen;
    for (const RoleRule &rule : RoleRules()) EXPECT_TRUE(seen.insert(static_cast<int>(rule.role)).second);
    for (int role = static_cast<int>(Role::kCatalog); role <= static_cast<int>(Role::kDocumentPart); ++role)
        EXPECT_EQ(seen.count(role), 1u) << "no rule for part " << role;
}

// What a page draws, what acts on the document and what a signature
// vouches for change only as "other", key by key too.
TEST(ChangeRules, WhatReadersShowChangesOnlyAsOther) {
    for (Role role : {Role::kPageTreeNode, Role::kContent, Role::kSignature, Role::kSignedField, Role::kDocumentPart}) {
        const RoleRule &rule = RuleFor(role);
        EXPECT_EQ(rule.changed, L::kOther);
        EXPECT_EQ(rule.added, role == Role::kSignature || role == Role::kSignedField ? L::kSignatures : L::kOther);
        EXPECT_TRUE(rule.keys.empty());
    }
    const RoleRule &page = RuleFor(Role::kPage);
    ASSERT_EQ(page.keys.size(), 1u);
    EXPECT_STREQ(page.keys[0].key, "/Annots");
    EXPECT_EQ(page.keys[0].judged, Judged::kAnnotationItems);
}

// The catalog and the form may change only the keys a rule names.
TEST(ChangeRules, CatalogAndFormNameEveryKeyTheyLetChange) {
    const RoleRule &catalog = RuleFor(Role::kCatalog);
    EXPECT_EQ(catalog.changed, L::kOther);
    for (const char *key : {"/OpenAction", "/AA", "/Names", "/OCProperties", "/Pages", "/Perms", "/Outlines", "/URI"})
        EXPECT_EQ(FindKeyRule(catalog.keys, key), nullptr) << key;
    EXPECT_EQ(FindKeyRule(catalog.keys, "/Metadata")->level, L::kDocumentInformation);
    EXPECT_EQ(FindKeyRule(catalog.keys, "/AcroForm")->judged, Judged::kFormKeys);
    EXPECT_EQ(FindKeyRule(FormKeyRules(), "/Fields")->judged, Judged::kFieldItems);
    EXPECT_EQ(FindKeyRule(FormKeyRules(), "/SigFlags")->level, L::kSignatures);
    for (const char *key : {"/NeedAppearances", "/DR", "/DA"})
        EXPECT_EQ(FindKeyRule(FormKeyRules(), key)->level, L::kFormFilling) << key;
    EXPECT_EQ(FindKeyRule(FormKeyRules(), "/XFA"), nullptr);
}

// Only validation data, signatures and their fields come in at the level of
// signatures; the document information never does.
TEST(ChangeRules, OnlySignaturesAndValidationDataAreSignatures) {
    const std::set<Role> signatures{Role::kSignature,   Role::kSignatureField, Role::kSignedField,
                                    Role::kSignatureAppearance, Role::kValidationData, Role::kForm,
                                    Role::kFieldList};
    for (const RoleRule &rule : RoleRules()) {
        if (!signatures.count(rule.role)) {
            EXPECT_GT(rule.added, L::kSignatures) << static_cast<int>(rule.role);
            EXPECT_GT(rule.changed, L::kSignatures) << static_cast<int>(rule.role);
        }
        EXPECT_GT(rule.removed, L::kSignatures) << static_cast<int>(rule.role);
    }
    EXPECT_EQ(RuleFor(Role::kInformation).changed, L::kDocumentInformation);
}

// A lock holds for a field's every part.
TEST(ChangeRules, FieldLocksHoldForEveryPartOfAField) {
    for (Role role : {Role::kField, Role::kFieldValue, Role::kFieldAppearance}) EXPECT_TRUE(RuleFor(role).locked);
}

// A part drawn along several paths plays the strictest.
TEST(ChangeRules, StrictnessFollowsTheLevels) {
    EXPECT_GT(Strictness(Role::kContent), Strictness(Role::kInformation));
    EXPECT_GT(Strictness(Role::kInformation), Strictness(Role::kAnnotationPart));
    EXPECT_GT(Strictness(Role::kAnnotationPart), Strictness(Role::kFieldAppearance));
    EXPECT_GT(Strictness(Role::kFieldAppearance), Strictness(Role::kSignatureAppearance));
    EXPECT_GT(Strictness(Role::kSignatureAppearance), Strictness(Role::kValidationData));
    EXPECT_EQ(Strictness(Role::kDocumentPart), Strictness(Role::kContent));
}

}  // namespace
}  // namespace korvane::pdf
