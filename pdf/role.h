// The parts an object can play in a revision of a document; RevisionRoles
// finds which one each object plays.
#pragma once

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

}  // namespace korvane::pdf
