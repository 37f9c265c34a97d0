// The three verification exports called in one shape: see verify_exports.h.
#include "support/verify_exports.h"

namespace korvane::test {

// Lays out the file that each verification export takes for one blob. With 300 bytes of content,
// All gets 100 before the window and 200 after it, or all 300 after it when windowFirst is set; D
// and Hash ignore that flag and use filler bytes for the rest.
SignedFile FileFor(VerifyExport e, const Bytes &content, const Bytes &blob, bool windowFirst) {
    const Bytes unrelated = ToBytes("bytes that are not the signed content");
    switch (e) {
        case VerifyExport::All: {
            const std::size_t split = windowFirst ? 0 : content.size() / 3;
            return EmbedSignature(Bytes(content.begin(), content.begin() + static_cast<long>(split)), blob,
                                  Bytes(content.begin() + static_cast<long>(split), content.end()));
        }
        case VerifyExport::D: {
            SignedFile file = EmbedSignature(content, blob, unrelated);
            // EmbedSignature joined both ranges as the content, but the second is filler here;
            // CallVerify also takes the content length from this field.
            file.content = content;
            return file;
        }
        case VerifyExport::Hash:
        default: {
            SignedFile file = EmbedSignature(unrelated, blob, unrelated);
            file.content = content;
            return file;
        }
    }
}

}  // namespace korvane::test
