// Signing a PDF from start to end: the update laid out with a window the
// signer's room, the signed ranges written out (seen by the signer as they
// are), the signature asked for and put into the window. The signer's way
// (which message, which key) is behind `Signer`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "signature_update.h"
#include "signed_output.h"

namespace korvane::pdf {

class Signer {
public:
    virtual ~Signer() = default;
    // Bytes the DER message may take, and the /SubFilter that names it.
    virtual std::size_t Room() const = 0;
    virtual const char *SubFilter() const = 0;
    // Once the update is laid out; what it gives sees every signed byte.
    virtual SignedOutput::SignedBytes Start() = 0;
    // The DER message over the written signed bytes, at most `room` bytes.
    virtual std::vector<unsigned char> Sign(const SignedOutput &output, std::size_t room) = 0;
};

// What the caller does between the steps; each may throw to stop before OUT is written.
struct SigningSteps {
    // With the laid-out update, before anything is written.
    std::function<void(const PreparedUpdate &update)> laidOut;
    SignedOutput::NamedTemporary named;
    // Runs `write` (the copy of the signed bytes), with what the caller
    // shows or catches around it.
    std::function<void(const std::function<void()> &write)> writing;
};

struct SignedPdf {
    SignatureRequest request;  // with the window's bytes and /SubFilter from the signer
    PreparedUpdate update;
    std::size_t signatureBytes = 0;
};

// Signs the document's file as `output`, `request` taking its window and
// /SubFilter from the signer. PdfError when the update cannot be made or written.
SignedPdf SignPdf(Document &document, const std::string &output, SignatureRequest request, Signer &signer,
                  const SigningSteps &steps = {});

}  // namespace korvane::pdf
