// A signed message as the platform decodes it: see decoded_message.h.
#include "decoded_message.h"

#include <cstring>

#include "certificate_text.h"
#include "os.h"
#include "unsigned_attributes.h"

namespace korvane::cli {
namespace {

using DecodeMessage = Owned<HCRYPTMSG, &CryptMsgClose>;

constexpr DWORD kControlTypeUnknown = 0x8009100C;  // CRYPT_E_CONTROL_TYPE

// The message opened for decoding and fed; false when the platform refuses it.
bool Decode(const std::vector<unsigned char> &message, DecodeMessage &decoder) {
    decoder.handle = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, 0, 0,
                                           nullptr, nullptr);
    return decoder.handle &&
           CryptMsgUpdate(decoder.handle, message.data(), static_cast<DWORD>(message.size()), TRUE);
}

std::optional<DWORD> CountSigners(HCRYPTMSG decoded) {
    DWORD count = 0;
    DWORD size = sizeof count;
    if (!CryptMsgGetParam(decoded, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) return std::nullopt;
    return count;
}

// The length of signer `index`'s signature value, from its signer's info:
// the parameter every platform answers (Wine has no CMSG_ENCRYPTED_DIGEST).
std::optional<DWORD> SignatureValueLength(HCRYPTMSG decoded, DWORD index) {
    DWORD size = 0;
    if (!CryptMsgGetParam(decoded, CMSG_SIGNER_INFO_PARAM, index, nullptr, &size) || size < sizeof(CMSG_SIGNER_INFO))
        return std::nullopt;
    std::vector<unsigned char> block(size);
    if (!CryptMsgGetParam(decoded, CMSG_SIGNER_INFO_PARAM, index, block.data(), &size)) return std::nullopt;
    CMSG_SIGNER_INFO info;
    std::memcpy(&info, block.data(), sizeof info);
    return info.EncryptedHash.cbData;
}

}  // namespace

std::optional<DWORD> SignerCount(const std::vector<unsigned char> &message) {
    DecodeMessage decoder;
    if (!Decode(message, decoder)) return std::nullopt;
    return CountSigners(decoder.handle);
}

bool CarriesSignatures(const std::vector<unsigned char> &message) {
    DecodeMessage decoder;
    if (!Decode(message, decoder)) return false;
    const std::optional<DWORD> count = CountSigners(decoder.handle);
    if (!count || *count == 0) return false;
    for (DWORD i = 0; i < *count; ++i) {
        const std::optional<DWORD> length = SignatureValueLength(decoder.handle, i);
        if (!length || *length == 0) return false;
    }
    return true;
}

DWORD DetachedSignatureCheck(const std::vector<unsigned char> &message, const unsigned char *content,
                             std::size_t size, PCCERT_CONTEXT signer) {
    DecodeMessage decoder;
    if (!Decode(message, decoder)) return GetLastError() ? GetLastError() : static_cast<DWORD>(CRYPT_E_MSG_ERROR);
    static const unsigned char kNothing = 0;
    if (!CryptMsgUpdate(decoder.handle, size ? content : &kNothing, static_cast<DWORD>(size), TRUE) ||
        !CryptMsgControl(decoder.handle, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo))
        return GetLastError() ? GetLastError() : static_cast<DWORD>(NTE_BAD_SIGNATURE);
    return 0;
}

std::optional<std::vector<unsigned char>> WithCertificates(const std::vector<unsigned char> &message,
                                                            const std::vector<std::vector<unsigned char>> &certificates) {
    if (certificates.empty()) return message;
    DecodeMessage decoder;
    if (!Decode(message, decoder)) return std::nullopt;
    for (const std::vector<unsigned char> &certificate : certificates) {
        CERT_BLOB blob{static_cast<DWORD>(certificate.size()), const_cast<BYTE *>(certificate.data())};
        // Wine's message calls add no certificate (CRYPT_E_CONTROL_TYPE):
        // the encoding is then extended as it stands.
        if (!CryptMsgControl(decoder.handle, 0, CMSG_CTRL_ADD_CERT, &blob))
            return GetLastError() == kControlTypeUnknown
                       ? profiles::WithCertificatesAdded(message, certificates)
                       : std::nullopt;
    }
    DWORD size = 0;
    if (!CryptMsgGetParam(decoder.handle, CMSG_ENCODED_MESSAGE, 0, nullptr, &size) || size == 0) return std::nullopt;
    std::vector<unsigned char> encoded(size);
    if (!CryptMsgGetParam(decoder.handle, CMSG_ENCODED_MESSAGE, 0, encoded.data(), &size)) return std::nullopt;
    encoded.resize(size);
    return encoded;
}

}  // namespace korvane::cli
