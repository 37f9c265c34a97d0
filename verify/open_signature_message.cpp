// A detached decoding message opened and fed the signature: see open_signature_message.h.
#include "open_signature_message.h"

namespace korvane {

MessageOpening OpenSignatureMessage(SignatureBlob blob, MessageHandle &message) {
    MessageHandle opened(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    if (!opened.get()) {
        blob.bytes.Release();
        return MessageOpening::NotOpened;
    }
    // encodedLength leaves out the area's extra zero byte. With CMSG_DETACHED_FLAG, TRUE ends only
    // the signature; content updates follow.
    const BOOL taken = CryptMsgUpdate(opened.get(), blob.bytes.data(), blob.encodedLength, TRUE);
    blob.bytes.Release();
    if (!taken) {
        opened.Release();
        return MessageOpening::Refused;
    }
    message = std::move(opened);
    return MessageOpening::Opened;
}

}  // namespace korvane
