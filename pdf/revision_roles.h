// The part each object plays in one revision of a document: page, page
// content, form field, annotation, signature, validation data. What a later
// revision may do with an object depends on the part it played in the
// revision a signature covers, never on what the later revision calls it.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <string>

namespace korvane::pdf {

enum class Role {
    kCatalog,
    kPageTreeNode,
    kPage,
    kContent,              // reachable from a page other than through its annotations
    kAnnotationList,       // a page's /Annots array as an object of its own
    kAnnotation,           // a comment, link, stamp ... (not a form widget)
    kAnnotationPart,       // its appearance and popup
    kField,                // a form field that is not a signature, or its widget
    kFieldValue,           // a field's value as an object of its own
    kFieldAppearance,      // a field widget's appearance
    kSignatureField,       // a signature field not signed yet, or its widget
    kSignatureAppearance,  // its appearance
    kSignedField,          // a signed signature field, its widget and appearance
    kSignature,            // a signature dictionary
    kForm,                 // the /AcroForm dictionary
    kFieldList,            // its /Fields array as an object of its own
    kFormResources,        // its default resources (/DR)
    kValidationData,       // the /DSS and what it holds
    kInformation,          // the document information dictionary
    kDocumentPart,         // anything else the catalog reaches (outlines, names, metadata...)
};

struct ObjectRole {
    Role role;
    std::string what;   // "page 1", "form field \"Name\"", "annotation /Text on page 1"
    std::string field;  // the fully qualified field name, for fields and their parts
};

class RevisionRoles {
public:
    // PdfError when the page or field tree is too deep.
    explicit RevisionRoles(QPDF &qpdf);

    QPDFObjGen catalog() const { return catalog_; }
    // Null when the revision does not use the object.
    const ObjectRole *Find(QPDFObjGen og) const;

private:
    void Assign(QPDFObjGen og, Role role, const std::string &what, const std::string &field = {});
    // Every indirect object reachable from `from` that has no part yet takes
    // `role`; keys named in `skip` are not followed, nor objects that already
    // have a part.
    void Reach(QPDFObjectHandle from, Role role, const std::string &what, const std::string &field,
               std::initializer_list<const char *> skip);
    void ReadFields(QPDFObjectHandle form);

    QPDFObjGen catalog_;
    std::map<QPDFObjGen, ObjectRole> roles_;
};

}  // namespace korvane::pdf
