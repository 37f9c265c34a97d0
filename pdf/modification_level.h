// What later revisions of a signed document may do, from least to most:
// nothing; add signatures and validation data (a new signature field and
// its widget, certificates, revocation data and timestamps); fill in the
// form (values of existing fields and their appearances); add, change or
// remove annotations; change the document information (/Info, the metadata
// stream: a reader shows its title and author as the document's own);
// anything else.
#pragma once

#include <optional>
#include <string>

namespace korvane::pdf {

enum class ModificationLevel { kNone, kSignatures, kFormFilling, kAnnotations, kDocumentInformation, kOther };

// "none", "signatures", "form-filling", "annotations", "document-information", "other".
const char *LevelName(ModificationLevel level);
std::optional<ModificationLevel> LevelNamed(const std::string &name);

// What a certification signature's /P (DocMDP) permits: 1 nothing, 2 form
// filling and signing, 3 annotations too.
ModificationLevel LevelOfDocMdp(int permissions);

}  // namespace korvane::pdf
