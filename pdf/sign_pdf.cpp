// Signing a PDF from start to end: see sign_pdf.h.
#include "sign_pdf.h"

#include <optional>
#include <utility>

#include "hex.h"

namespace korvane::pdf {

// Signs in a fixed order: the signer's room and /SubFilter go into the request, the update is laid
// out, the signer starts, the signed bytes are written with its observer attached, and only then
// is it asked for the signature that fills the window.
SignedPdf SignPdf(Document &document, const std::string &output, SignatureRequest request, Signer &signer,
                  const SigningSteps &steps) {
    request.windowBytes = signer.Room();
    request.subFilter = signer.SubFilter();
    SignedPdf signedPdf{std::move(request), {}, 0};
    signedPdf.update = PrepareSignature(document, signedPdf.request);
    if (steps.laidOut) steps.laidOut(signedPdf.update);
    const SignedOutput::SignedBytes observe = signer.Start();
    {
        std::optional<SignedOutput> written;
        const auto write = [&] { written.emplace(document.path(), output, signedPdf.update, steps.named, observe); };
        if (steps.writing) steps.writing(write);
        else write();
        const std::vector<unsigned char> signature = signer.Sign(*written, signedPdf.request.windowBytes);
        // Hex doubles the size: a signature of 2000 bytes takes 4000 of the window's digits.
        written->Finish(util::UpperHex(signature));
        signedPdf.signatureBytes = signature.size();
    }
    return signedPdf;
}

}  // namespace korvane::pdf
