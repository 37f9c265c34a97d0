// Detached decoding messages: the first update is the whole encoded
// SignedData, BER or DER, read by OpenSSL's CMS decoder; every later update
// is content, streamed into one digest per algorithm the signers use and
// never kept.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cert_context.h"
#include "message.h"
#include "out_param.h"
#include "seam.h"
#include "signature_check.h"
#include "signed_data.h"

namespace korvane::crypt {
namespace {

// Lets unique_ptr free a digest context, so the early returns in StartDigest and ContentDigestOf
// need no cleanup of their own.
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// One running hash of the content. Signers that use the same algorithm share an entry, and md is
// the key by which StartDigest and ContentDigestOf find it.
struct ContentDigest {
    const EVP_MD *md;
    MdCtx ctx;
};

// A decoding message moves through three states: waiting for the encoded signature, taking
// content, and content finished. haveSignature_ and contentFinished_ record the state, and neither
// goes back once set. Queries about signers and both controls need the signature to have been
// taken first.
class DecodeMessage final : public MessageRecord {
public:
    // The parsed message is handed on rather than dropped, so parsed_ must still be consistent
    // when the record is closed; AddCertificate clears its encoding for that reason.
    ~DecodeMessage() override { KeepParsed(std::move(parsed_)); }

    BOOL Update(const BYTE *data, DWORD count, BOOL final) override {
        // The final flag is not looked at here, so an opening update sent with final set still
        // leaves the message open for content.
        if (!haveSignature_) return TakeSignature(data, count);
        if (contentFinished_) {
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        // The same bytes go into each running digest. With two SHA-256 signers and one SHA-1
        // signer there are two entries, so the content is hashed twice, not three times. An empty
        // update skips the hashing but can still finish the content below.
        for (ContentDigest &d : digests_)
            if (count && EVP_DigestUpdate(d.ctx.get(), data, count) != 1) {
                SetLastError(NTE_FAIL);
                return FALSE;
            }
        // Once this is set, a further update is refused, even an empty one. Queries and signature
        // checks go on working, because ContentDigestOf leaves the running digests usable.
        contentFinished_ = final != FALSE;
        return TRUE;
    }

    BOOL GetParam(DWORD type, DWORD index, void *data, DWORD *length) override {
        if (type == CMSG_SIGNER_COUNT_PARAM) return CopySignerCount(data, length);
        if (type == CMSG_ENCODED_MESSAGE) return CopyEncodedMessage(data, length);
        // The type is checked before the index, so an unsupported type gives the same error
        // whether or not a signature has been taken. A new signer parameter has to be added to
        // this list as well as to the dispatch below, or it is refused here.
        if (type != CMSG_SIGNER_CERT_INFO_PARAM && type != CMSG_SIGNER_HASH_ALGORITHM_PARAM &&
            type != CMSG_SIGNER_AUTH_ATTR_PARAM && type != CMSG_ENCRYPTED_DIGEST && type != CMSG_SIGNER_INFO_PARAM) {
            SetLastError(CRYPT_E_INVALID_MSG_TYPE);
            return FALSE;
        }
        // The index counts from zero: with two signers, 0 and 1 are accepted and 2 is refused.
        // Before the signature arrives, no index is valid.
        if (!haveSignature_ || index >= parsed_.signers.size()) {
            SetLastError(CRYPT_E_INVALID_INDEX);
            return FALSE;
        }
        CMS_SignerInfo *signer = parsed_.signers[index];
        if (type == CMSG_SIGNER_HASH_ALGORITHM_PARAM) return CopyHashAlgorithm(signer, data, length);
        if (type == CMSG_SIGNER_AUTH_ATTR_PARAM) return CopySignedAttributes(signer, data, length);
        if (type == CMSG_SIGNER_INFO_PARAM) return CopySignerInfoParam(signer, data, length);
        if (type == CMSG_ENCRYPTED_DIGEST) {
            // The signer's signature value, as the message carries it.
            const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(signer);
            return CopyOutParam(ASN1_STRING_get0_data(value), static_cast<DWORD>(ASN1_STRING_length(value)), data,
                                length);
        }
        // Only CMSG_SIGNER_CERT_INFO_PARAM is left at this point, since the list above let through
        // five types and four have returned.
        return CopySignerInfo(signer, data, length);
    }

    BOOL Control(DWORD, DWORD type, const void *para) override {
        // The argument's meaning depends on the type: a CERT_BLOB for adding a certificate, a
        // CERT_INFO for verifying. AddCertificate checks its own argument for null, so this can
        // come before the null check below.
        if (type == CMSG_CTRL_ADD_CERT && haveSignature_) return AddCertificate(static_cast<const CERT_BLOB *>(para));
        if (type != CMSG_CTRL_VERIFY_SIGNATURE || !haveSignature_) {
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        if (!para) {
            SetLastError(E_INVALIDARG);
            return FALSE;
        }
        const auto &certificate = *static_cast<const CERT_INFO *>(para);
        // The caller picks the signer through the certificate, not by index. If two signers answer
        // to the same certificate, the first in the message's order is the one checked.
        CMS_SignerInfo *signer = SignerOf(certificate);
        if (!signer) {
            SetLastError(CRYPT_E_SIGNER_NOT_FOUND);
            return FALSE;
        }
        // A null md means the signer's digest algorithm is not one SignerDigest gives a form for.
        // TakeSignature accepted the message all the same, so the failure shows up only when that
        // signer is verified, and the other signers stay verifiable.
        const EVP_MD *md = SignerDigest(signer, parsed_.digestOids);
        BYTE digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        DWORD failed = md ? ContentDigestOf(md, digest, digestLength) : NTE_BAD_ALGID;
        // Runs only if the digest was obtained; otherwise digest and digestLength would hold
        // nothing meaningful. Both helpers return zero for success and an error code otherwise, so
        // the first failure is the one the caller sees.
        if (!failed) failed = CheckSignerSignature(signer, md, digest, digestLength, certificate);
        if (failed) {
            SetLastError(failed);
            return FALSE;
        }
        return TRUE;
    }

    std::vector<PCCERT_CONTEXT> Certificates() const override {
        std::vector<PCCERT_CONTEXT> out;
        // OpenSSL returns a new stack holding its own references, or null when the message has no
        // certificates. For null, sk_X509_num gives -1, so the loop does not run and the result is
        // empty.
        STACK_OF(X509) *certificates = CMS_get1_certs(parsed_.cms.get());
        // A certificate for which no context can be made is left out, so the result can be shorter
        // than the message's own list.
        for (int i = 0; i < sk_X509_num(certificates); ++i)
            if (PCCERT_CONTEXT context = MakeCertContext(sk_X509_value(certificates, i))) out.push_back(context);
        // Releases the stack and the references it holds; the contexts in out are separate and
        // belong to the caller.
        sk_X509_pop_free(certificates, X509_free);
        return out;
    }

private:
    BOOL CopySignerCount(void *data, DWORD *length) const {
        if (!haveSignature_) {
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        // A count of zero is a valid answer for a message without signers, while asking before the
        // signature has arrived is an error.
        const DWORD count = static_cast<DWORD>(parsed_.signers.size());
        return CopyOutParam(&count, sizeof count, data, length);
    }

    BOOL TakeSignature(const BYTE *data, DWORD count) {
        // Parsed into a local first, so a failed parse leaves parsed_ as it was and the message
        // still waiting for a signature.
        SignedData parsed;
        if (DWORD failed = ParseSignedData(data, count, parsed)) {
            SetLastError(failed);
            return FALSE;
        }
        parsed_ = std::move(parsed);
        // The digests must be running before any content arrives, because the content is not kept
        // and could not be hashed later.
        for (CMS_SignerInfo *signer : parsed_.signers)
            if (!StartDigest(SignerDigest(signer, parsed_.digestOids))) {
                SetLastError(NTE_FAIL);
                return FALSE;
            }
        // Set last, so that if a digest fails to start, the next update is again read as an
        // encoded signature. Entries already in digests_ may stay for that retry: they have been
        // fed nothing, since content is refused until this flag is set.
        haveSignature_ = true;
        return TRUE;
    }

    // One running digest per algorithm: at most the handful we know.
    bool StartDigest(const EVP_MD *md) {
        if (!md) return true;  // that signer cannot verify; nothing to hash for it
        // Algorithms are compared by pointer, so sharing relies on SignerDigest giving the same
        // EVP_MD pointer for the same algorithm. ContentDigestOf looks entries up in the same way.
        for (const ContentDigest &d : digests_)
            if (d.md == md) return true;
        MdCtx ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
        digests_.push_back({md, std::move(ctx)});
        return true;
    }

    // The digest of the content fed so far; the running digest goes on.
    DWORD ContentDigestOf(const EVP_MD *md, BYTE *out, unsigned int &length) const {
        for (const ContentDigest &d : digests_) {
            if (d.md != md) continue;
            // Finalising ends a digest context, so it is done on a copy. This lets several signers
            // with one algorithm be verified in turn, and lets content follow a check made early.
            MdCtx copy(EVP_MD_CTX_new());
            if (!copy || EVP_MD_CTX_copy_ex(copy.get(), d.ctx.get()) != 1 ||
                EVP_DigestFinal_ex(copy.get(), out, &length) != 1)
                return NTE_FAIL;
            return 0;
        }
        return NTE_BAD_ALGID;
    }

    // The first signer the certificate answers to: by issuer and serial
    // number, or by its key identifier.
    CMS_SignerInfo *SignerOf(const CERT_INFO &certificate) const {
        for (CMS_SignerInfo *signer : parsed_.signers) {
            SignerId id = SignerIdOf(signer);
            // A signer named by key identifier is compared on that alone and never falls back to
            // issuer and serial number. As keyId is not empty here, a certificate that yields an
            // empty identifier cannot match.
            if (!id.keyId.empty()) {
                if (id.keyId == KeyIdentifierOf(certificate)) return signer;
                continue;
            }
            // The blobs in info borrow the vectors inside id, so id has to outlive the comparison.
            CERT_INFO info{};
            info.Issuer = {static_cast<DWORD>(id.issuer.size()), id.issuer.data()};
            info.SerialNumber = {static_cast<DWORD>(id.serial.size()), id.serial.data()};
            if (SameIssuerAndSerial(info, certificate)) return signer;
        }
        return nullptr;
    }

    // A self-contained CERT_INFO with the signer's issuer and serial number,
    // whose blobs point inside the caller's block. A signer named by key
    // identifier gets the platform's stand-in: an issuer name of one
    // key-identifier attribute and no serial number.
    static BOOL CopySignerInfo(CMS_SignerInfo *signer, void *data, DWORD *length) {
        SignerId id = SignerIdOf(signer);
        if (!id.keyId.empty()) id.issuer = KeyIdAsIssuerName(id.keyId);
        const std::size_t issuer = id.issuer.size();
        // The bytes follow the record without padding, since only the record has alignment needs.
        // With an issuer of 100 bytes and a serial of 8, the issuer starts at sizeof(CERT_INFO),
        // the serial 100 bytes later, and the block takes sizeof(CERT_INFO) + 108.
        const std::size_t needed = sizeof(CERT_INFO) + issuer + id.serial.size();
        if (!data) {
            *length = static_cast<DWORD>(needed);
            return TRUE;
        }
        if (*length < needed) {
            *length = static_cast<DWORD>(needed);
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        auto *block = static_cast<BYTE *>(data);
        BYTE *issuerBytes = block + sizeof(CERT_INFO);
        BYTE *serialBytes = issuerBytes + issuer;
        if (issuer) std::memcpy(issuerBytes, id.issuer.data(), issuer);
        if (!id.serial.empty()) std::memcpy(serialBytes, id.serial.data(), id.serial.size());
        // Built as a local and copied in, so the caller's buffer need not be aligned for a
        // CERT_INFO. Fields not filled in stay zero, and an empty part gets a null pointer instead
        // of one to the end of the block.
        CERT_INFO info{};
        info.Issuer = {static_cast<DWORD>(issuer), issuer ? issuerBytes : nullptr};
        info.SerialNumber = {static_cast<DWORD>(id.serial.size()), id.serial.empty() ? nullptr : serialBytes};
        std::memcpy(block, &info, sizeof info);
        *length = static_cast<DWORD>(needed);
        return TRUE;
    }

    // A certificate added to the message's certificates, as the platform
    // adds one to a decoded message; the signature does not cover that set.
    BOOL AddCertificate(const CERT_BLOB *blob) {
        if (!blob || !blob->pbData || blob->cbData == 0) {
            SetLastError(E_INVALIDARG);
            return FALSE;
        }
        // d2i_X509 moves the pointer it is given past what it read, so it works on a copy and the
        // caller's blob is left alone.
        const unsigned char *at = blob->pbData;
        X509 *certificate = d2i_X509(nullptr, &at, static_cast<long>(blob->cbData));
        if (!certificate) {
            SetLastError(CRYPT_E_ASN1_BADTAG);
            return FALSE;
        }
        parsed_.encoding.clear();  // no longer what was parsed
        const int added = CMS_add1_cert(parsed_.cms.get(), certificate);
        // CMS_add1_cert takes its own reference, so ours is released whether or not the add
        // worked. The error queue is read only after this.
        X509_free(certificate);
        // One already there is no change.
        if (added != 1 && ERR_GET_REASON(ERR_peek_last_error()) != CMS_R_CERTIFICATE_ALREADY_PRESENT) {
            ERR_clear_error();
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        // A duplicate counts as success but leaves an entry in OpenSSL's error queue, which would
        // otherwise mislead a later reader of that queue.
        ERR_clear_error();
        return TRUE;
    }

    // The message encoded again, with what was added to it.
    BOOL CopyEncodedMessage(void *data, DWORD *length) const {
        if (!haveSignature_) {
            SetLastError(CRYPT_E_MSG_ERROR);
            return FALSE;
        }
        // With a null pointer passed in, OpenSSL allocates the output itself; it must be freed
        // with OPENSSL_free, also when CopyOutParam fails. Each query encodes anew, so a size
        // query followed by a copy does the work twice.
        unsigned char *der = nullptr;
        const int size = i2d_CMS_ContentInfo(parsed_.cms.get(), &der);
        if (size <= 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        const BOOL copied = CopyOutParam(der, static_cast<DWORD>(size), data, length);
        OPENSSL_free(der);
        return copied;
    }

    // The block a parameter is copied into: records first, then the bytes
    // they point at, each part aligned for the records that follow it.
    class Block {
    public:
        // Works in offsets, not pointers, so the same layout code serves a size query with no
        // buffer. The start is rounded up to the strictest alignment: where that is 16, reserving
        // 5 bytes gives offset 0, and the next part starts at (5 + 15) / 16 * 16 = 16. Reserving
        // nothing still returns an aligned offset, which the next part then shares.
        std::size_t Reserve(std::size_t size) {
            const std::size_t at = (used_ + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                   alignof(std::max_align_t);
            used_ = at + size;
            return at;
        }
        std::size_t size() const { return used_; }

    private:
        std::size_t used_ = 0;
    };

    // True means the block should now be written. False covers two cases, a size query and a
    // buffer that is too small, so callers return data ? FALSE : TRUE to report the size query as
    // a success. The length receives the needed size in all three cases, and reservations must be
    // complete before this is called.
    static BOOL Fits(const Block &block, void *data, DWORD *length) {
        if (!data) {
            *length = static_cast<DWORD>(block.size());
            return FALSE;
        }
        if (*length < block.size()) {
            *length = static_cast<DWORD>(block.size());
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        *length = static_cast<DWORD>(block.size());
        return TRUE;
    }

    // The signer's digest algorithm: its identifier's text, no parameters.
    static BOOL CopyHashAlgorithm(CMS_SignerInfo *signer, void *data, DWORD *length) {
        X509_ALGOR *digest = nullptr;
        CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
        const std::string text = AlgorithmText(digest);
        Block block;
        // The record is reserved first because the caller casts the start of the buffer to it; the
        // first reservation always lands at offset 0.
        const std::size_t record = block.Reserve(sizeof(CRYPT_ALGORITHM_IDENTIFIER));
        const std::size_t name = block.Reserve(text.size() + 1);
        if (!Fits(block, data, length)) return data ? FALSE : TRUE;
        auto *bytes = static_cast<BYTE *>(data);
        const CRYPT_ALGORITHM_IDENTIFIER algorithm = WriteAlgorithm(bytes, name, text);
        std::memcpy(bytes + record, &algorithm, sizeof algorithm);
        return TRUE;
    }

    static std::string AlgorithmText(const X509_ALGOR *algorithm) {
        const ASN1_OBJECT *oid = nullptr;
        if (algorithm) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
        return DottedOid(oid);
    }

    // Copies the text with its terminating zero, which is why callers reserve size() + 1 at name.
    // The returned record points into the block, and its parameters stay empty.
    static CRYPT_ALGORITHM_IDENTIFIER WriteAlgorithm(BYTE *bytes, std::size_t name, const std::string &text) {
        std::memcpy(bytes + name, text.c_str(), text.size() + 1);
        CRYPT_ALGORITHM_IDENTIFIER algorithm{};
        algorithm.pszObjId = reinterpret_cast<LPSTR>(bytes + name);
        return algorithm;
    }

    // An attribute copied out of OpenSSL's structures, so that its sizes are known for the layout
    // before anything is written.
    struct Attribute {
        std::string oid;
        std::vector<std::vector<BYTE>> values;
    };

    // The signer's signed (or unsigned) attributes, each value as its DER;
    // false with the platform's error when one does not encode.
    static bool AttributesOf(CMS_SignerInfo *signer, bool isSigned, std::vector<Attribute> &attributes) {
        // OpenSSL reports -1 when the signer has no such list at all; the loop then does not run
        // and the result is an empty list with success.
        const int count = isSigned ? CMS_signed_get_attr_count(signer) : CMS_unsigned_get_attr_count(signer);
        for (int i = 0; i < count; ++i) {
            X509_ATTRIBUTE *attribute = isSigned ? CMS_signed_get_attr(signer, i) : CMS_unsigned_get_attr(signer, i);
            Attribute out{DottedOid(X509_ATTRIBUTE_get0_object(attribute)), {}};
            for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
                ASN1_TYPE *value = X509_ATTRIBUTE_get0_type(attribute, v);
                unsigned char *der = nullptr;
                // Encodes the whole value with its tag and length, not just its content. A missing
                // value is turned into -1 so that it takes the same failure path as one that will
                // not encode.
                const int size = value ? i2d_ASN1_TYPE(value, &der) : -1;
                if (size <= 0) {
                    SetLastError(CRYPT_E_ASN1_BADTAG);
                    return false;
                }
                out.values.emplace_back(der, der + size);
                OPENSSL_free(der);
            }
            attributes.push_back(std::move(out));
        }
        return true;
    }

    // Where a list of attributes lies in a block: its records, then each
    // one's identifier text, value blobs and values.
    struct AttributePlaces {
        std::size_t records = 0;
        std::vector<std::size_t> names, blobs;
        std::vector<std::vector<std::size_t>> values;
    };

    // The first of two passes: it only hands out offsets. WriteAttributes must then get the same
    // list in the same order, as it finds each place by index. The records are one reservation, so
    // they lie side by side as an array, and so do each attribute's blobs.
    static AttributePlaces ReserveAttributes(Block &block, const std::vector<Attribute> &attributes) {
        AttributePlaces places;
        places.records = block.Reserve(sizeof(CRYPT_ATTRIBUTE) * attributes.size());
        for (const Attribute &attribute : attributes) {
            places.names.push_back(block.Reserve(attribute.oid.size() + 1));
            places.blobs.push_back(block.Reserve(sizeof(CRYPT_ATTR_BLOB) * attribute.values.size()));
            places.values.emplace_back();
            for (const std::vector<BYTE> &value : attribute.values)
                places.values.back().push_back(block.Reserve(value.size()));
        }
        return places;
    }

    // The second pass, run after Fits has accepted the buffer. It fills in the bytes, then the
    // blobs that point at them, then the attribute record that points at the blobs. The returned
    // head is not in the block yet; the caller places it.
    static CRYPT_ATTRIBUTES WriteAttributes(BYTE *bytes, const AttributePlaces &places,
                                            const std::vector<Attribute> &attributes) {
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            std::memcpy(bytes + places.names[i], attributes[i].oid.c_str(), attributes[i].oid.size() + 1);
            for (std::size_t v = 0; v < attributes[i].values.size(); ++v) {
                const std::vector<BYTE> &value = attributes[i].values[v];
                std::memcpy(bytes + places.values[i][v], value.data(), value.size());
                const CRYPT_ATTR_BLOB blob{static_cast<DWORD>(value.size()), bytes + places.values[i][v]};
                // Blobs are packed by index: where a blob takes 16 bytes, value 0 goes to the
                // start of the attribute's blob array and value 1 to 16 bytes after it.
                std::memcpy(bytes + places.blobs[i] + v * sizeof blob, &blob, sizeof blob);
            }
            const CRYPT_ATTRIBUTE record{reinterpret_cast<LPSTR>(bytes + places.names[i]),
                                         static_cast<DWORD>(attributes[i].values.size()),
                                         reinterpret_cast<PCRYPT_ATTR_BLOB>(bytes + places.blobs[i])};
            std::memcpy(bytes + places.records + i * sizeof record, &record, sizeof record);
        }
        // An empty list gets a null pointer, because the offset reserved for zero records may
        // belong to another part or lie at the end of the block.
        return {static_cast<DWORD>(attributes.size()),
                attributes.empty() ? nullptr : reinterpret_cast<PCRYPT_ATTRIBUTE>(bytes + places.records)};
    }

    // The signed attributes; none is CRYPT_E_ATTRIBUTES_MISSING, as on the
    // platform.
    static BOOL CopySignedAttributes(CMS_SignerInfo *signer, void *data, DWORD *length) {
        std::vector<Attribute> attributes;
        if (!AttributesOf(signer, true, attributes)) return FALSE;
        if (attributes.empty()) {
            SetLastError(CRYPT_E_ATTRIBUTES_MISSING);
            return FALSE;
        }
        Block block;
        const std::size_t head = block.Reserve(sizeof(CRYPT_ATTRIBUTES));
        const AttributePlaces places = ReserveAttributes(block, attributes);
        if (!Fits(block, data, length)) return data ? FALSE : TRUE;
        auto *bytes = static_cast<BYTE *>(data);
        // The pointers are addresses inside this very buffer, so the block stays valid only where
        // it is; a caller that copies it elsewhere still points into the original.
        const CRYPT_ATTRIBUTES all = WriteAttributes(bytes, places, attributes);
        std::memcpy(bytes + head, &all, sizeof all);
        return TRUE;
    }

    // The whole signer's info as one self-contained CMSG_SIGNER_INFO: its
    // version, its identifier (a key identifier as in CopySignerInfo), its
    // algorithms' identifiers without parameters, its signature value and
    // both attribute lists.
    static BOOL CopySignerInfoParam(CMS_SignerInfo *signer, void *data, DWORD *length) {
        SignerId id = SignerIdOf(signer);
        // Derived from the kind of identifier, not read from the message. CMS gives version 1 to a
        // signer named by issuer and serial number, and 3 to one named by key identifier.
        const DWORD version = id.keyId.empty() ? 1 : 3;
        if (!id.keyId.empty()) id.issuer = KeyIdAsIssuerName(id.keyId);
        X509_ALGOR *digest = nullptr, *signature = nullptr;
        CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);
        const std::string digestText = AlgorithmText(digest), signatureText = AlgorithmText(signature);
        const ASN1_OCTET_STRING *value = CMS_SignerInfo_get0_signature(signer);
        const auto valueSize = static_cast<std::size_t>(ASN1_STRING_length(value));
        std::vector<Attribute> authenticated, unauthenticated;
        // Both lists are gathered before any layout, so an attribute that does not encode fails
        // the query before the caller's buffer or length is touched. Unlike CopySignedAttributes,
        // an empty list is no error here.
        if (!AttributesOf(signer, true, authenticated) || !AttributesOf(signer, false, unauthenticated)) return FALSE;
        Block block;
        // From here to Fits, every variable-size part needs its reservation, since the total is
        // what the caller is told to allocate. A part written below without one would overrun the
        // buffer or another part.
        const std::size_t record = block.Reserve(sizeof(CMSG_SIGNER_INFO));
        const std::size_t issuer = block.Reserve(id.issuer.size());
        const std::size_t serial = block.Reserve(id.serial.size());
        const std::size_t digestName = block.Reserve(digestText.size() + 1);
        const std::size_t signatureName = block.Reserve(signatureText.size() + 1);
        const std::size_t valueAt = block.Reserve(valueSize);
        const AttributePlaces authPlaces = ReserveAttributes(block, authenticated);
        const AttributePlaces unauthPlaces = ReserveAttributes(block, unauthenticated);
        if (!Fits(block, data, length)) return data ? FALSE : TRUE;
        auto *bytes = static_cast<BYTE *>(data);
        // Copies one part to its reserved place and returns the blob that describes it. An empty
        // part gets a null pointer, as in CopySignerInfo.
        auto blob = [bytes](std::size_t at, const void *from, std::size_t size) {
            if (size) std::memcpy(bytes + at, from, size);
            return CRYPT_DATA_BLOB{static_cast<DWORD>(size), size ? bytes + at : nullptr};
        };
        CMSG_SIGNER_INFO info{};
        info.dwVersion = version;
        info.Issuer = blob(issuer, id.issuer.data(), id.issuer.size());
        info.SerialNumber = blob(serial, id.serial.data(), id.serial.size());
        info.HashAlgorithm = WriteAlgorithm(bytes, digestName, digestText);
        info.HashEncryptionAlgorithm = WriteAlgorithm(bytes, signatureName, signatureText);
        info.EncryptedHash = blob(valueAt, ASN1_STRING_get0_data(value), valueSize);
        info.AuthAttrs = WriteAttributes(bytes, authPlaces, authenticated);
        info.UnauthAttrs = WriteAttributes(bytes, unauthPlaces, unauthenticated);
        // The record goes in last, once its pointers are all set, by copy and not by writing
        // through a cast pointer.
        std::memcpy(bytes + record, &info, sizeof info);
        return TRUE;
    }

    SignedData parsed_;
    // Filled in by TakeSignature and fixed after it succeeds; content updates advance the entries
    // but add none.
    std::vector<ContentDigest> digests_;
    bool haveSignature_ = false;
    bool contentFinished_ = false;
};

}  // namespace
}  // namespace korvane::crypt

using namespace korvane::crypt;
namespace seam = korvane::seam;

extern "C" HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                          HCRYPTPROV hCryptProv, PCERT_INFO pRecipientInfo,
                                          PCMSG_STREAM_INFO pStreamInfo) {
    (void)hCryptProv;
    if (seam::Check("CryptMsgOpenToDecode", dwFlags) != seam::Outcome::Proceed) {
        SetLastError(CRYPT_E_MSG_ERROR);
        return nullptr;
    }
    // Only what a detached signature needs: signed or self-typed, no
    // recipients, no streaming callback.
    if (dwMsgEncodingType != (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING) || !(dwFlags & CMSG_DETACHED_FLAG) ||
        (dwMsgType != 0 && dwMsgType != CMSG_SIGNED) || pRecipientInfo || pStreamInfo) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    // The record starts empty; the signature arrives with the first CryptMsgUpdate. If allocation
    // fails, PublishMessage sets the last error and returns null.
    return PublishMessage(MakeRecord<DecodeMessage>());
}
