// Reference-counted certificate contexts: see cert_context.h.
#include "cert_context.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "asn1_items.h"
#include "file_time.h"
#include "seam.h"

namespace korvane::crypt {
namespace {

// The records this layer has made and not yet destroyed. A context is looked
// up here before anything behind it is read, so that one the layer did not
// make, or one already freed, is refused without touching its memory.
// The live contexts, in shards by address: every call that takes a context
// checks it here, so that threads checking documents at once rarely wait on
// one another.
class LiveRecords {
public:
    // Inserting can throw when memory runs out; MakeCertContext catches that and destroys the
    // record it could not list.
    void Add(const CertRecord *record) {
        Shard &shard = ShardOf(record);
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.records.insert(record);
    }
    void Remove(const CertRecord *record) noexcept {
        Shard &shard = ShardOf(record);
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.records.erase(record);
    }
    // The address is compared as a number and never dereferenced, so a stale or foreign pointer
    // can be asked about. The answer describes the moment of the call, since the shard's lock is
    // released on return.
    bool Holds(const void *address) const noexcept {
        const auto *record = static_cast<const CertRecord *>(address);
        Shard &shard = ShardOf(record);
        std::lock_guard<std::mutex> guard(shard.lock);
        return shard.records.count(record) != 0;
    }

private:
    struct Shard {
        std::mutex lock;
        std::unordered_set<const CertRecord *> records;
    };
    static constexpr std::size_t kShards = 64;
    // Add, Remove and Holds all pick the shard here, so a record is looked for where it was put.
    // Address 0x1000 shifts to 64 and lands in shard 0, 0x1040 shifts to 65 and lands in shard 1.
    Shard &ShardOf(const CertRecord *record) const noexcept {
        // Records are allocated on 16-byte or coarser boundaries: the low bits say nothing.
        return shards_[(reinterpret_cast<std::uintptr_t>(record) >> 6) % kShards];
    }
    // Mutable because Holds is const and still has to lock a shard.
    mutable std::array<Shard, kShards> shards_;
};

// Never destroyed: a host may free its last context during the process's exit.
union ImmortalLiveRecords {
    // A union does not construct or destroy a member with a constructor of its own, so the records
    // are built here and the empty destructor below leaves them standing.
    ImmortalLiveRecords() : records() {}
    ~ImmortalLiveRecords() {}
    LiveRecords records;
};

LiveRecords &Live() {
    static ImmortalLiveRecords live;
    return live.records;
}

std::string OidText(const ASN1_OBJECT *object) {
    char text[128];
    // The last argument asks for dotted digits instead of a name. The return value is the length
    // the full text needs, which can exceed the buffer: for 140 characters, n is 140 while text
    // holds 127 and the terminator, hence the cap below.
    int n = OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 ? std::string(text, static_cast<std::size_t>(std::min(n, 127))) : std::string();
}

std::vector<BYTE> ParameterBytes(const X509_ALGOR *algorithm) {
    const ASN1_OBJECT *oid = nullptr;
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(&oid, &type, &value, algorithm);
    // Absent parameters give an empty vector, while an explicit NULL is still encoded, as the two
    // bytes 05 00. Callers can tell the two apart.
    if (type == V_ASN1_UNDEF) return {};
    ASN1_TYPE *parameter = ASN1_TYPE_new();
    if (!parameter) return {};
    std::vector<BYTE> out;
    // The value is copied into the temporary, so freeing it below leaves the algorithm's own
    // parameter alone.
    if (ASN1_TYPE_set1(parameter, type, value) == 1) {
        int n = i2d_ASN1_TYPE(parameter, nullptr);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            // The encoder moves the pointer it is given past what it wrote, so it gets a copy of
            // the start address.
            BYTE *p = out.data();
            i2d_ASN1_TYPE(parameter, &p);
        }
    }
    ASN1_TYPE_free(parameter);
    return out;
}

// Calls the encoder twice: with no buffer to learn the length, then to fill a vector of exactly
// that size. A failed or zero-length encoding comes back as an empty vector, which callers treat
// as failure.
template <class T, class Encoder>
std::vector<BYTE> Encode(const T *object, Encoder encoder) {
    int n = encoder(object, nullptr);
    if (n <= 0) return {};
    std::vector<BYTE> out(static_cast<std::size_t>(n));
    BYTE *p = out.data();
    encoder(object, &p);
    return out;
}

FILETIME FileTimeOfAsn1(const ASN1_TIME *time) {
    FILETIME out{0, 0};
    struct tm parts {};
    // The null test has to come first: ASN1_TIME_to_tm reads a null time as the current time, so a
    // missing date would pass for today. Missing and unreadable dates both give a zero FILETIME.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return out;
    // Certificate times are in UTC, so timegm is used; mktime would shift them by the host's time
    // zone.
    return FileTimeOf(timegm(&parts));
}

// The blob borrows the vector's memory. The vector must outlive it and must not be resized
// afterwards, so fill the vector first and take the blob last.
CRYPT_INTEGER_BLOB Blob(std::vector<BYTE> &bytes) {
    return CRYPT_INTEGER_BLOB{static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

}  // namespace

bool DescribePublicKey(X509_PUBKEY *publicKey, PublicKeyParts &out) {
    const ASN1_OBJECT *keyOid = nullptr;
    const unsigned char *keyBytes = nullptr;
    int keyLength = 0;
    X509_ALGOR *keyAlgorithm = nullptr;
    if (!publicKey || X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT **>(&keyOid), &keyBytes, &keyLength,
                                             &keyAlgorithm, publicKey) != 1)
        return false;
    // OpenSSL handed out pointers into publicKey itself; everything is copied so that the parts
    // outlive it. On failure above, out is left untouched.
    out.oid = OidText(keyOid);
    out.parameters = ParameterBytes(keyAlgorithm);
    out.key.assign(keyBytes, keyBytes + keyLength);
    return true;
}

namespace {

// Fills the record from its x509 and encoded members, which must be set beforehand. Each piece is
// stored in the record first and then pointed to from info, so the storage members must not change
// once this has run. On false the record is half filled and has to be dropped.
bool Describe(CertRecord &r) {
    X509 *x = r.x509;
    // OpenSSL's version number counts from zero, so a version 3 certificate gives 2.
    r.info.dwVersion = static_cast<DWORD>(X509_get_version(x));

    const ASN1_INTEGER *serial = X509_get0_serialNumber(x);
    std::vector<BYTE> serialDer = Encode(serial, i2d_ASN1_INTEGER);
    // Content octets follow the tag and a short length for any sane serial.
    if (serialDer.size() < 2 || serialDer[1] >= 0x80) return false;
    // Skips the tag and the length octet, then turns the number around. DER 02 02 00 FF has the
    // content 00 FF and is stored as FF 00; the padding zero stays and SameIssuerAndSerial ignores
    // it.
    r.serial = ReverseBytes(serialDer.data() + 2, serialDer.size() - 2);
    r.info.SerialNumber = Blob(r.serial);

    // This is the algorithm named inside the signed part of the certificate, not the one beside
    // the signature value.
    const X509_ALGOR *signature = X509_get0_tbs_sigalg(x);
    const ASN1_OBJECT *signatureOid = nullptr;
    X509_ALGOR_get0(&signatureOid, nullptr, nullptr, signature);
    r.signatureOid = OidText(signatureOid);
    r.signatureParameters = ParameterBytes(signature);
    r.info.SignatureAlgorithm.pszObjId = r.signatureOid.data();
    r.info.SignatureAlgorithm.Parameters = Blob(r.signatureParameters);

    r.issuer = Encode(X509_get_issuer_name(x), i2d_X509_NAME);
    r.subject = Encode(X509_get_subject_name(x), i2d_X509_NAME);
    if (r.issuer.empty() || r.subject.empty()) return false;
    r.info.Issuer = Blob(r.issuer);
    r.info.Subject = Blob(r.subject);
    r.info.NotBefore = FileTimeOfAsn1(X509_get0_notBefore(x));
    r.info.NotAfter = FileTimeOfAsn1(X509_get0_notAfter(x));

    PublicKeyParts key;
    if (!DescribePublicKey(X509_get_X509_PUBKEY(x), key)) return false;
    r.publicKeyOid = std::move(key.oid);
    r.publicKeyParameters = std::move(key.parameters);
    r.publicKey = std::move(key.key);
    // The pointer is taken from the record's string after the move. A short string keeps its
    // characters inside the string object, so a pointer taken from key.oid would not have followed
    // them.
    r.info.SubjectPublicKeyInfo.Algorithm.pszObjId = r.publicKeyOid.data();
    r.info.SubjectPublicKeyInfo.Algorithm.Parameters = Blob(r.publicKeyParameters);
    r.info.SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(r.publicKey.size());
    r.info.SubjectPublicKeyInfo.PublicKey.pbData = r.publicKey.empty() ? nullptr : r.publicKey.data();

    const int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION *extension = X509_get_ext(x, i);
        r.extensionOids.push_back(OidText(X509_EXTENSION_get_object(extension)));
        const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(extension);
        r.extensionValues.emplace_back(ASN1_STRING_get0_data(value),
                                       ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    }
    // A second pass, because the first one grows extensionOids and extensionValues. Growth can
    // relocate the strings, and short ones carry their characters with them, so pointers taken
    // during the first pass could dangle.
    for (int i = 0; i < count; ++i) {
        CERT_EXTENSION e{};
        e.pszObjId = r.extensionOids[static_cast<std::size_t>(i)].data();
        e.fCritical = X509_EXTENSION_get_critical(X509_get_ext(x, i)) ? TRUE : FALSE;
        e.Value = Blob(r.extensionValues[static_cast<std::size_t>(i)]);
        r.extensions.push_back(e);
    }
    r.info.cExtension = static_cast<DWORD>(count);
    r.info.rgExtension = r.extensions.empty() ? nullptr : r.extensions.data();

    r.context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    r.context.pbCertEncoded = r.encoded.data();
    r.context.cbCertEncoded = static_cast<DWORD>(r.encoded.size());
    r.context.pCertInfo = &r.info;
    r.context.hCertStore = nullptr;
    return true;
}

}  // namespace

CertRecord::~CertRecord() {
    // Members are destroyed after this body has run, so without the explicit reset the attachment
    // would go after the certificate instead of before it.
    attachment.reset();
    X509_free(x509);
}

std::vector<BYTE> ReverseBytes(const BYTE *data, std::size_t size) {
    std::vector<BYTE> out(data, data + size);
    std::reverse(out.begin(), out.end());
    return out;
}

PCCERT_CONTEXT MakeCertContext(const BYTE *der, DWORD size) {
    if (!der || size == 0) {
        SetLastError(CRYPT_E_ASN1_EOD);
        return nullptr;
    }
    // The thread's last certificate is taken again for the same encoding: a
    // file's signer is made into a context several times (and every file of
    // a batch often has the same signer), and each decoding goes through
    // OpenSSL's key decoders and their locks.
    struct Last {
        std::vector<BYTE> der;
        X509 *x = nullptr;
        // Runs when the thread ends. Contexts made from this certificate hold references of their
        // own and are not affected.
        ~Last() { X509_free(x); }
    };
    thread_local Last last;
    // A hit shares the decoded certificate but still makes a new context, with its own record and
    // reference count.
    if (last.x && last.der.size() == size && std::equal(der, der + size, last.der.begin()))
        return MakeCertContext(last.x);
    // d2i_X509 moves p past what it read. The start stays in der, and p shows afterwards whether
    // bytes were left over.
    const unsigned char *p = der;
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (!x) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    // The new context takes its own reference, so the one from d2i_X509 is still held here and is
    // either kept for the next call or freed below.
    PCCERT_CONTEXT context = MakeCertContext(x);
    // Kept only when the encoding is exactly the certificate's.
    if (p == der + size) {
        X509_free(last.x);
        last.x = x;
        last.der.assign(der, der + size);
    } else {
        X509_free(x);
    }
    return context;
}

PCCERT_CONTEXT MakeCertContext(X509 *cert) {
    // Unlike the other failures here, a null certificate leaves the last error as it was.
    if (!cert) return nullptr;
    std::unique_ptr<CertRecord> record;
    try {
        record = std::make_unique<CertRecord>();
        record->encoded = Encode(cert, i2d_X509);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The reference is taken before x509 is set. If this fails, the record's destructor finds a
    // null x509 and does not release a reference that belongs to the caller.
    if (record->encoded.empty() || X509_up_ref(cert) != 1) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    // From here on the record owns one reference, and each early return gives it back through the
    // destructor.
    record->x509 = cert;
    bool described = false;
    try {
        described = Describe(*record);
    } catch (...) {
        described = false;
    }
    if (!described) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    try {
        // Listed last, so that CertRecordOf cannot find a record that is still being filled.
        Live().Add(record.get());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    seam::Acquired(seam::Kind::CertContext);
    // Ownership passes from the smart pointer to the reference count, which starts at 1;
    // CertFreeCertificateContext deletes the record when it runs out.
    return &record.release()->context;
}

// No reference is added, so the caller must hold one for as long as it uses the record. The tag is
// read only after the address has been found among the live records.
CertRecord *CertRecordOf(PCCERT_CONTEXT context) {
    // The context is the record's first member.
    if (!context || !Live().Holds(context)) return nullptr;
    auto *record = reinterpret_cast<CertRecord *>(const_cast<CERT_CONTEXT *>(context));
    return record->tag == Tag::Cert ? record : nullptr;
}

// The certificate is borrowed from the record. Take a reference with X509_up_ref to keep it beyond
// the context, as AppendCertificates does.
X509 *CertX509(PCCERT_CONTEXT context) {
    CertRecord *record = CertRecordOf(context);
    return record ? record->x509 : nullptr;
}

bool SameIssuerAndSerial(const CERT_INFO &a, const CERT_INFO &b) {
    if (a.Issuer.cbData != b.Issuer.cbData ||
        (a.Issuer.cbData && std::memcmp(a.Issuer.pbData, b.Issuer.pbData, a.Issuer.cbData) != 0))
        return false;
    // Little-endian: padding zeros sit at the high end.
    auto significant = [](const CRYPT_INTEGER_BLOB &blob) {
        // FF 00 counts as one byte and so equals FF. At least one byte is kept, so 00 00 equals
        // 00, while an empty blob stays at 0 and matches only another empty one.
        DWORD n = blob.cbData;
        while (n > 1 && blob.pbData[n - 1] == 0) --n;
        return n;
    };
    DWORD na = significant(a.SerialNumber), nb = significant(b.SerialNumber);
    return na == nb && (na == 0 || std::memcmp(a.SerialNumber.pbData, b.SerialNumber.pbData, na) == 0);
}

namespace {

constexpr const char *kKeyIdRdnOid = "1.3.6.1.4.1.311.10.7.1";
constexpr const char *kSubjectKeyIdentifierOid = "2.5.29.14";

// The one attribute of the stand-in issuer's one RDN.
AnySequence StandInAttribute(const CERT_NAME_BLOB &issuer) {
    // Walks down from the name to its RDN to the attribute, and requires exactly one entry at the
    // first two levels. An ordinary name with several RDNs drops out at the first count.
    AnySequence name = DecodeItems(issuer.pbData, issuer.cbData);
    if (!name || sk_ASN1_TYPE_num(name.get()) != 1) return nullptr;
    AnySequence rdn = ItemsOf(sk_ASN1_TYPE_value(name.get(), 0));
    if (!rdn || sk_ASN1_TYPE_num(rdn.get()) != 1) return nullptr;
    return ItemsOf(sk_ASN1_TYPE_value(rdn.get(), 0));
}

// The key identifier a stand-in issuer carries; empty for any other name.
std::vector<BYTE> KeyIdOfIssuerName(const CERT_NAME_BLOB &issuer) {
    if (!issuer.cbData) return {};
    AnySequence attribute = StandInAttribute(issuer);
    // Ordinary issuer names are expected to fail this walk, so what OpenSSL noted about them is
    // discarded before later code can take it for an error of its own. This empties the thread's
    // whole error queue.
    ERR_clear_error();
    if (!attribute || sk_ASN1_TYPE_num(attribute.get()) != 2) return {};
    const ASN1_TYPE *type = sk_ASN1_TYPE_value(attribute.get(), 0);
    const ASN1_TYPE *value = sk_ASN1_TYPE_value(attribute.get(), 1);
    // The type is tested before value.object is read, because the value is a union and its other
    // members would be misread as an object.
    if (type->type != V_ASN1_OBJECT || OidText(type->value.object) != kKeyIdRdnOid ||
        value->type != V_ASN1_OCTET_STRING)
        return {};
    const ASN1_STRING *bytes = value->value.octet_string;
    return std::vector<BYTE>(ASN1_STRING_get0_data(bytes), ASN1_STRING_get0_data(bytes) + ASN1_STRING_length(bytes));
}

}  // namespace

std::vector<BYTE> KeyIdentifierOf(const CERT_INFO &info) {
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION &e = info.rgExtension[i];
        // The first subject key identifier extension decides. If it does not decode, the result is
        // empty and the hash below is not tried.
        if (!e.pszObjId || std::strcmp(e.pszObjId, kSubjectKeyIdentifierOid) != 0) continue;
        // The extension's value is itself an encoded OCTET STRING: 04 14 followed by 20 bytes
        // yields those 20 bytes as the identifier.
        const unsigned char *p = e.Value.pbData;
        ASN1_OCTET_STRING *value = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(e.Value.cbData));
        if (!value) return {};
        std::vector<BYTE> id(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
        ASN1_OCTET_STRING_free(value);
        return id;
    }
    const CRYPT_BIT_BLOB &key = info.SubjectPublicKeyInfo.PublicKey;
    if (!key.pbData) return {};
    // The hash covers the key bits alone, without the algorithm around them, and is 20 bytes long.
    std::vector<BYTE> id(SHA_DIGEST_LENGTH);
    SHA1(key.pbData, key.cbData, id.data());
    return id;
}

// Builds the name from the inside out: attribute, then RDN, then name, each finished encoding
// becoming the single item of the next. KeyIdOfIssuerName takes the same layout apart, so the two
// must change together. Empty means that a step failed.
std::vector<BYTE> KeyIdAsIssuerName(const std::vector<BYTE> &keyId) {
    ASN1_TYPE *type = ASN1_TYPE_new();
    ASN1_OBJECT *oid = OBJ_txt2obj(kKeyIdRdnOid, 1);
    if (!type || !oid) {
        ASN1_TYPE_free(type);
        ASN1_OBJECT_free(oid);
        return {};
    }
    // The type takes over oid here; until this point the two are freed separately, as in the
    // failure branch above.
    ASN1_TYPE_set(type, V_ASN1_OBJECT, oid);
    const std::vector<BYTE> attribute = EncodeItems({type, StringItem(V_ASN1_OCTET_STRING, keyId)});
    if (attribute.empty()) return {};
    const std::vector<BYTE> rdn = EncodeItems({StringItem(V_ASN1_SEQUENCE, attribute)}, true);
    if (rdn.empty()) return {};
    return EncodeItems({StringItem(V_ASN1_SET, rdn)});
}

bool MatchesSubjectCert(const CERT_INFO &certificate, const CERT_INFO &wanted) {
    if (!wanted.SerialNumber.cbData) {
        const std::vector<BYTE> keyId = KeyIdOfIssuerName(wanted.Issuer);
        if (!keyId.empty()) return keyId == KeyIdentifierOf(certificate);
    }
    return SameIssuerAndSerial(certificate, wanted);
}

}  // namespace korvane::crypt

using korvane::crypt::CertRecordOf;
namespace seam = korvane::seam;

extern "C" PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE *pbCertEncoded,
                                                       DWORD cbCertEncoded) {
    if (seam::Check("CertCreateCertificateContext") != seam::Outcome::Proceed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the X.509 bit is required: combined with PKCS_7_ASN_ENCODING it passes, while
    // PKCS_7_ASN_ENCODING alone is refused.
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    return korvane::crypt::MakeCertContext(pbCertEncoded, cbCertEncoded);
}

extern "C" PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    auto *record = CertRecordOf(pCertContext);
    if (!record) return nullptr;
    // The same pointer goes back to the caller, who now owes one more CertFreeCertificateContext.
    // No copy of the record is made.
    record->references.fetch_add(1);
    seam::Acquired(seam::Kind::CertContext);
    return pCertContext;
}

extern "C" BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // The outcome is ignored, so a free goes ahead whatever the check answers.
    seam::Check("CertFreeCertificateContext");
    if (!pCertContext) return TRUE;
    auto *record = CertRecordOf(pCertContext);
    if (!record) {
        SetLastError(E_INVALIDARG);
        return FALSE;
    }
    seam::Released(seam::Kind::CertContext);
    // fetch_sub returns the count before the subtraction. With two references the first call sees
    // 2 and leaves the record, the second sees 1 and destroys it.
    if (record->references.fetch_sub(1) == 1) {
        const DWORD kept = GetLastError();  // releasing leaves the caller's reason in place
        record->tag = korvane::crypt::Tag::Dead;
        // The address must leave the list before the memory is released. Otherwise another thread
        // could be given the same address for a new record and list it, and this call would then
        // strike out the new one.
        korvane::crypt::Live().Remove(record);
        std::unique_ptr<korvane::crypt::CertRecord> owned(record);
        // Destroyed here and not at the end of the block, so that anything the attachment's
        // release does to the last error is overwritten by the next line.
        owned.reset();
        SetLastError(kept);
    }
    return TRUE;
}
