// Signing a PDF by an incremental update: the original bytes stay as they
// are and a new section is appended with the signature field, its widget on
// the first page, the form's /SigFlags and a signature dictionary whose
// /Contents window the signer fills afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "pdf_document.h"
#include "signature_appearance.h"

namespace korvane::pdf {

struct SignatureRequest {
    std::string field;  // empty: the only pending field, else "SignatureN"
    std::string reason, location, contactInfo, signerName;
    std::string signingTime;  // a PDF date, see PdfDate; empty: no /M (a document timestamp's time is its token's)
    std::size_t windowBytes = 0;  // room for the DER message, in bytes
    std::string subFilter = "/adbe.pkcs7.detached";  // or "/ETSI.CAdES.detached", "/ETSI.RFC3161"
    std::string type = "/Sig";                      // "/DocTimeStamp" for a document timestamp
    // A new field's widget drawn in this box; a pending field with a box of
    // its own is drawn there whatever is given.
    std::optional<VisibleBox> visible;
    std::vector<std::string> appearanceLines;  // what the box shows
    std::optional<JpegImage> image;            // shown beside the lines
};

// The update to append: `head` runs up to the window's '<', `tail` from
// after its '>' to the end. The byte range is already written into `head`.
struct PreparedUpdate {
    std::string head;
    std::string tail;
    std::size_t windowDigits = 0;  // hexadecimal digits between '<' and '>'
    ByteRange byteRange;
    std::string fieldName;
    bool newField = false;
    bool visible = false;  // the widget has an appearance drawn
    // With visible: the page (1-based) that lists the widget, 0 for none, and its /Rect in points.
    std::size_t page = 0;
    double box[4] = {0, 0, 0, 0};
};

// Lays out the update for the document's file. PdfError when the request
// cannot be met: a field name taken by a signed field, a document without pages.
PreparedUpdate PrepareSignature(Document &document, const SignatureRequest &request);

// A PDF date for the local time `when`: D:YYYYMMDDHHmmSS+HH'mm'.
std::string PdfDate(std::int64_t when);

// Room for a signer's DER message: its certificate, the issuer and serial
// repeated in the signer information, the signature value (no longer than
// the public key's encoding), and the message's fixed fields plus a margin.
std::size_t SignatureRoom(std::size_t certificateBytes, std::size_t issuerBytes, std::size_t serialBytes,
                          std::size_t publicKeyBytes);

}  // namespace korvane::pdf
