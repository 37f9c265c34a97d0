/*
 * Korvane on Linux: the platform types and calls a host needs.
 *
 * Korvane's exports take and hand out certificate contexts and report through
 * a per-thread last-error value, as the Windows platform does. On Linux these
 * come from libkorvane-platform, a CryptoAPI subset over OpenSSL 3. The names,
 * record layouts and values here are those a Windows host already uses, so a
 * host compiles against either platform unchanged.
 */
#ifndef KORVANE_PLATFORM_H
#define KORVANE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANE_CALL
#define KORVANE_API __attribute__((visibility("default")))

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uint32_t ULONG;
typedef uintptr_t ULONG_PTR;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint_least16_t WCHAR; /* char16_t's type in C */
#endif
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef const WCHAR *LPCWSTR;
typedef void *HANDLE;
typedef int32_t HRESULT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void *HCRYPTMSG;
typedef void *HCERTSTORE;
typedef unsigned int ALG_ID;

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE *pbData;
} CRYPT_INTEGER_BLOB, CRYPT_OBJID_BLOB, CERT_NAME_BLOB, CRYPT_DATA_BLOB,
    CERT_BLOB, CRL_BLOB, CRYPT_ATTR_BLOB, CRYPT_HASH_BLOB, *PCRYPT_DATA_BLOB, *PCERT_BLOB,
    *PCRL_BLOB, *PCERT_NAME_BLOB, *PCRYPT_INTEGER_BLOB, *PCRYPT_ATTR_BLOB;

typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE *pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

/* SerialNumber is little-endian, as the platform keeps it. */
typedef struct _CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE *pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT *PCCERT_CONTEXT;

typedef struct _CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

typedef struct _CERT_ISSUER_SERIAL_NUMBER {
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
} CERT_ISSUER_SERIAL_NUMBER;

typedef struct _CMSG_SIGNER_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

#ifdef CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS
/* With a nameless union, as the platform declares it (C11, or C99 with the
 * compiler's extension). */
typedef struct _CERT_ID {
    DWORD dwIdChoice;
    union {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
} CERT_ID;
#endif

/* The signing records. The CMS fields, which name the signature algorithm
 * (RSA-PSS, ECDSA), are there when CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS is
 * defined before this header; the layer takes a record of either size. */
typedef struct _CMSG_SIGNER_ENCODE_INFO {
    DWORD cbSize;
    PCERT_INFO pCertInfo;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProv;
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void *pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
#ifdef CMSG_SIGNER_ENCODE_INFO_HAS_CMS_FIELDS
    CERT_ID SignerId;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    void *pvHashEncryptionAuxInfo;
#endif
} CMSG_SIGNER_ENCODE_INFO, *PCMSG_SIGNER_ENCODE_INFO;

typedef struct _CRYPT_MASK_GEN_ALGORITHM {
    LPSTR pszObjId;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
} CRYPT_MASK_GEN_ALGORITHM;

typedef struct _CRYPT_RSA_SSA_PSS_PARAMETERS {
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_MASK_GEN_ALGORITHM MaskGenAlgorithm;
    DWORD dwSaltLength;
    DWORD dwTrailerField;
} CRYPT_RSA_SSA_PSS_PARAMETERS, *PCRYPT_RSA_SSA_PSS_PARAMETERS;

typedef struct _CMSG_SIGNED_ENCODE_INFO {
    DWORD cbSize;
    DWORD cSigners;
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    PCERT_BLOB rgCertEncoded;
    DWORD cCrlEncoded;
    PCRL_BLOB rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO, *PCMSG_SIGNED_ENCODE_INFO;

/* Certificate chains. */
typedef void *HCERTCHAINENGINE;
#define HCCE_CURRENT_USER ((HCERTCHAINENGINE)NULL)

typedef struct _CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR *rgpszUsageIdentifier;
} CTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

/* The first two fields only; a larger cbSize is accepted and the rest ignored. */
typedef struct _CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

typedef struct _CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    void *pRevocationInfo;
    PCERT_ENHKEY_USAGE pIssuanceUsage;
    PCERT_ENHKEY_USAGE pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT *rgpElement;
    void *pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

typedef struct _KORVANE_GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT *PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN *rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT *rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    DWORD dwCreateFlags;
    GUID ChainId;
};

/* An engine's roots: hExclusiveRoot, when set, replaces the system's
 * certificate folder; hRestrictedRoot narrows it to the certificates in both;
 * rghAdditionalStore adds places to find issuers in. */
typedef struct _CERT_CHAIN_ENGINE_CONFIG {
    DWORD cbSize;
    HCERTSTORE hRestrictedRoot;
    HCERTSTORE hRestrictedTrust;
    HCERTSTORE hRestrictedOther;
    DWORD cAdditionalStore;
    HCERTSTORE *rghAdditionalStore;
    DWORD dwFlags;
    DWORD dwUrlRetrievalTimeout;
    DWORD MaximumCachedCertificates;
    DWORD CycleDetectionModulus;
    HCERTSTORE hExclusiveRoot;
    HCERTSTORE hExclusiveTrustedPeople;
    DWORD dwExclusiveFlags;
} CERT_CHAIN_ENGINE_CONFIG, *PCERT_CHAIN_ENGINE_CONFIG;

typedef struct _CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    void *pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    DWORD dwError;
    LONG lChainIndex;
    LONG lElementIndex;
    void *pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

/* Values. */
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u
#define PROV_RSA_FULL 1u
#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CALG_SHA1 0x00008004u
#define CALG_SHA_256 0x0000800cu
#define CALG_SHA_384 0x0000800du
#define CALG_SHA_512 0x0000800eu
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define PP_SIGNATURE_PIN 0x21u
#define CMSG_DETACHED_FLAG 0x00000004u
#define CMSG_SIGNED 2u
#define CMSG_CONTENT_PARAM 2u
#define CMSG_SIGNER_COUNT_PARAM 5u
#define CMSG_SIGNER_INFO_PARAM 6u
#define CMSG_SIGNER_CERT_INFO_PARAM 7u
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9u
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 20u
#define CMSG_ENCRYPTED_DIGEST 27u
#define CMSG_CTRL_VERIFY_SIGNATURE 1u
#define CMSG_CTRL_ADD_CERT 10u
#define CMSG_ENCODED_MESSAGE 29u
#define CERT_STORE_PROV_MSG ((LPCSTR)1)
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)9)
#define CERT_FIND_ANY 0u
#define CERT_FIND_SUBJECT_CERT 0x000B0000u
#define CERT_FIND_SUBJECT_STR_A 0x00080007u
#define CERT_NAME_RDN_TYPE 2u
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_ISSUER_FLAG 0x1u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u
#define PKCS12_NO_PERSIST_KEY 0x00008000u
#define szOID_RSA_SHA1RSA "1.2.840.113549.1.1.5"
#define szOID_OIWSEC_sha1 "1.3.14.3.2.26"
#define szOID_NIST_sha256 "2.16.840.1.101.3.4.2.1"
#define szOID_NIST_sha384 "2.16.840.1.101.3.4.2.2"
#define szOID_NIST_sha512 "2.16.840.1.101.3.4.2.3"
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u
/* Keys that only the newer key providers hold (EC, RSA-PSS) are handed out
 * only when the caller takes such a key; their key specification is then
 * CERT_NCRYPT_KEY_SPEC. In this layer CryptReleaseContext releases them too. */
#define CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG 0x00010000u
#define CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG 0x00020000u
#define CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG 0x00040000u
#define CERT_NCRYPT_KEY_SPEC 0xFFFFFFFFu
#define CERT_ID_ISSUER_SERIAL_NUMBER 1u
#define CERT_ID_KEY_IDENTIFIER 2u
#define CERT_ID_SHA1_HASH 3u
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_RSA_SSA_PSS "1.2.840.113549.1.1.10"
#define szOID_RSA_MGF1 "1.2.840.113549.1.1.8"
#define szOID_ECC_PUBLIC_KEY "1.2.840.10045.2.1"
#define szOID_ECDSA_SHA256 "1.2.840.10045.4.3.2"
#define szOID_ECDSA_SHA384 "1.2.840.10045.4.3.3"
#define szOID_ECDSA_SHA512 "1.2.840.10045.4.3.4"
#define PKCS_RSA_SSA_PSS_TRAILER_FIELD_BC 1u
#define CRYPT_EXPORTABLE 0x00000001u

#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
#define CERT_STORE_ADD_ALWAYS 4u
#define CRYPT_STRING_BASE64HEADER 0x00000000u
#define CRYPT_STRING_BASE64 0x00000001u
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80u
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40u
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20u
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10u
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08u
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04u
#define CERT_CRL_SIGN_KEY_USAGE 0x02u
#define USAGE_MATCH_TYPE_AND 0u
#define USAGE_MATCH_TYPE_OR 1u
#define CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL 0x80000000u
#define CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG 0x00000001u
#define CERT_CHAIN_POLICY_BASE ((LPCSTR)1)
#define CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG 0x00000001u
#define CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG 0x00000008u
#define CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG 0x00000010u
#define CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG 0x00000020u
/* Chain and element error bits. */
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000u
/* Chain and element information bits. */
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001u
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER 0x00000002u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u
#define szOID_PKIX_KP_CODE_SIGNING "1.3.6.1.5.5.7.3.3"
#define szOID_PKIX_KP_EMAIL_PROTECTION "1.3.6.1.5.5.7.3.4"
#define szOID_ANY_ENHANCED_KEY_USAGE "2.5.29.37.0"

/* Last-error values the layer reports. */
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_MORE_DATA 234u
#define ERROR_INVALID_PASSWORD 86u
#define ERROR_BAD_FILE_TYPE 222u
#define NTE_BAD_HASH ((DWORD)0x80090002u)
#define NTE_BAD_SIGNATURE ((DWORD)0x80090006u)
#define NTE_BAD_ALGID ((DWORD)0x80090008u)
#define NTE_BAD_FLAGS ((DWORD)0x80090009u)
#define NTE_BAD_TYPE ((DWORD)0x8009000Au)
#define NTE_BAD_UID ((DWORD)0x80090001u)
#define NTE_FAIL ((DWORD)0x80090020u)
#define NTE_NO_MEMORY ((DWORD)0x8009000Eu)
#define E_INVALIDARG ((DWORD)0x80070057u)
#define CRYPT_E_MSG_ERROR ((DWORD)0x80091001u)
#define CRYPT_E_UNKNOWN_ALGO ((DWORD)0x80091002u)
#define CRYPT_E_INVALID_MSG_TYPE ((DWORD)0x80091004u)
#define NTE_BAD_KEY ((DWORD)0x80090003u)
#define CRYPT_E_HASH_VALUE ((DWORD)0x80091007u)
#define CRYPT_E_INVALID_INDEX ((DWORD)0x80091008u)
#define CRYPT_E_ATTRIBUTES_MISSING ((DWORD)0x8009100Fu)
#define CRYPT_E_SIGNER_NOT_FOUND ((DWORD)0x8009100Eu)
#define CRYPT_E_UNEXPECTED_MSG_TYPE ((DWORD)0x8009200Au)
#define CRYPT_E_NO_KEY_PROPERTY ((DWORD)0x8009200Bu)
#define CRYPT_E_NOT_FOUND ((DWORD)0x80092004u)
#define CRYPT_E_ASN1_EOD ((DWORD)0x80093102u)
#define CRYPT_E_ASN1_BADTAG ((DWORD)0x8009310Bu)
#define SCARD_W_WRONG_CHV ((DWORD)0x8010006Bu)
#define SCARD_W_CHV_BLOCKED ((DWORD)0x8010006Cu)
#define SCARD_E_NO_SMARTCARD ((DWORD)0x8010000Cu)
#define SCARD_W_CARD_NOT_AUTHENTICATED ((DWORD)0x8010006Fu)
#define NTE_BAD_KEYSET ((DWORD)0x80090016u)
#define NTE_PROVIDER_DLL_FAIL ((DWORD)0x8009001Du)
#define ERROR_MOD_NOT_FOUND 126u
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CRYPT_E_EXISTS ((DWORD)0x80092005u)
#define CRYPT_E_REVOKED ((DWORD)0x80092010u)
#define CERT_E_EXPIRED ((DWORD)0x800B0101u)
#define CERT_E_CRITICAL ((DWORD)0x800B0105u)
#define CERT_E_UNTRUSTEDROOT ((DWORD)0x800B0109u)
#define CERT_E_CHAINING ((DWORD)0x800B010Au)
#define CERT_E_WRONG_USAGE ((DWORD)0x800B0110u)
#define CERT_E_INVALID_POLICY ((DWORD)0x800B0113u)
#define CERT_E_INVALID_NAME ((DWORD)0x800B0114u)
#define TRUST_E_CERT_SIGNATURE ((DWORD)0x80096004u)
#define TRUST_E_BASIC_CONSTRAINTS ((DWORD)0x80096019u)

/* The calling thread's last-error value. */
KORVANE_API DWORD GetLastError(void);
KORVANE_API void SetLastError(DWORD dwErrCode);

/* Debugger output: appended as one line to the file that KORVANE_DEBUG_OUTPUT
 * names; without it the text goes nowhere, as with no debugger attached. */
KORVANE_API void OutputDebugStringA(LPCSTR lpOutputString);

/* Hashing. */
KORVANE_API BOOL CryptAcquireContextA(HCRYPTPROV *phProv, LPCSTR szContainer,
                                      LPCSTR szProvider, DWORD dwProvType,
                                      DWORD dwFlags);
KORVANE_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
KORVANE_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, ULONG_PTR hKey,
                                 DWORD dwFlags, HCRYPTHASH *phHash);
KORVANE_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE *pbData,
                               DWORD dwDataLen, DWORD dwFlags);
KORVANE_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE *pbData,
                                   DWORD *pdwDataLen, DWORD dwFlags);
KORVANE_API BOOL CryptDestroyHash(HCRYPTHASH hHash);

/* Private keys of certificates. The handle is released with
 * CryptReleaseContext when *pfCallerFreeProvOrNCryptKey comes back TRUE.
 * Signed messages are made with RSA keys only: a certificate whose key is of
 * another kind (EC, RSA-PSS only) gives FALSE and NTE_BAD_KEY, as a key the
 * message providers cannot take. */
KORVANE_API BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags,
                                                   void *pvParameters,
                                                   HCRYPTPROV_OR_NCRYPT_KEY_HANDLE *phCryptProvOrNCryptKey,
                                                   DWORD *pdwKeySpec,
                                                   BOOL *pfCallerFreeProvOrNCryptKey);
KORVANE_API BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE *pbData,
                                   DWORD dwFlags);
/* The public part of a certificate's private key, in the block (the record,
 * then what it points at; a null block asks for the size), to compare with
 * a certificate's SubjectPublicKeyInfo: CertComparePublicKeyInfo is TRUE for
 * the same algorithm and the same key bits. */
KORVANE_API BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                                          DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo, DWORD *pcbInfo);
KORVANE_API BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                                          PCERT_PUBLIC_KEY_INFO pPublicKey2);

/* Blocks handed between the host and the platform. */
KORVANE_API void *CryptMemAlloc(ULONG cbSize);
KORVANE_API void CryptMemFree(void *pv);

/* PKCS#12: a store of the file's certificates, the one that matches the key
 * carrying it. Files sealed with the older ciphers (RC2-40 certificate bags,
 * 3DES keys) open too. A wrong password gives null and ERROR_INVALID_PASSWORD;
 * a file whose cipher, key derivation or MAC digest this build cannot have
 * gives null and NTE_BAD_ALGID ("Invalid algorithm specified"), whatever the
 * password. */
KORVANE_API HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword, DWORD dwFlags);
/* Whether the bytes are a PKCS#12 file, without opening it. */
KORVANE_API BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB *pPFX);

/* Messages. Decoding takes BER and DER; signers are verified with RSA
 * PKCS#1 v1.5, RSA-PSS (its parameters from the signer) and ECDSA over
 * SHA-1 and the SHA-2 family. */
struct _CMSG_STREAM_INFO;
typedef struct _CMSG_STREAM_INFO CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;
/* Detached signed messages only: the content is hashed as it comes and never
 * kept. */
KORVANE_API HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                           const void *pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                           PCMSG_STREAM_INFO pStreamInfo);
/* Detached signed messages only: no recipient, no stream callback. */
KORVANE_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                           HCRYPTPROV hCryptProv, PCERT_INFO pRecipientInfo,
                                           PCMSG_STREAM_INFO pStreamInfo);
KORVANE_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE *pbData, DWORD cbData,
                                BOOL fFinal);
KORVANE_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                  void *pvData, DWORD *pcbData);
KORVANE_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                 const void *pvCtrlPara);
KORVANE_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);

/* Certificate contexts. */
KORVANE_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                        const BYTE *pbCertEncoded,
                                                        DWORD cbCertEncoded);
KORVANE_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
KORVANE_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
/* CERT_NAME_SIMPLE_DISPLAY_TYPE or CERT_NAME_RDN_TYPE; the count includes the NUL.
 * The RDN form is always "O=..., CN=...", most significant first: what the
 * Windows platform gives for CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG. */
KORVANE_API DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                     void *pvTypePara, LPSTR pszNameString, DWORD cchNameString);

/* Certificate stores. A certificate taken from a store stays valid, until it
 * is freed, after the store has been closed. */
KORVANE_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                     HCRYPTPROV hCryptProv, DWORD dwFlags, const void *pvPara);
KORVANE_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
/* "MY": the certificates whose private keys are on PKCS#11 tokens, reached
 * through the module that KORVANE_PKCS11_MODULE names, else through the
 * modules p11-kit registers. An unloadable module gives null and
 * ERROR_MOD_NOT_FOUND. CertOpenStore(CERT_STORE_PROV_SYSTEM_A, ..., "MY")
 * opens the same store. */
KORVANE_API HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV hProv, LPCSTR szSubsystemProtocol);
KORVANE_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                       PCCERT_CONTEXT pPrevCertContext);
/* CERT_FIND_ANY, CERT_FIND_SUBJECT_CERT (a CERT_INFO: issuer and serial number,
 * or for a signer named by key identifier the issuer the signer-info query
 * gives it: one szOID_KEYID_RDN attribute holding the identifier, and no
 * serial number) and CERT_FIND_SUBJECT_STR_A (text within the subject's
 * display name). */
KORVANE_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                      DWORD dwCertEncodingType, DWORD dwFindFlags,
                                                      DWORD dwFindType, const void *pvFindPara,
                                                      PCCERT_CONTEXT pPrevCertContext);

/* A store of the certificates added to it (CERT_STORE_PROV_MEMORY). */
KORVANE_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                  const BYTE *pbCertEncoded, DWORD cbCertEncoded,
                                                  DWORD dwAddDisposition,
                                                  PCCERT_CONTEXT *ppCertContext);

/* -1 before NotBefore, +1 after NotAfter, 0 within; pTimeToVerify null: now. */
KORVANE_API LONG CertVerifyTimeValidity(FILETIME *pTimeToVerify, PCERT_INFO pCertInfo);

/* The key usage extension's bits (first byte: CERT_DIGITAL_SIGNATURE_KEY_USAGE
 * ...). FALSE with last error 0 when the certificate has no such extension,
 * which allows every usage. */
KORVANE_API BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo,
                                         BYTE *pbKeyUsage, DWORD cbKeyUsage);

/* The extended key usage extension's purposes, as object identifier texts
 * copied out after the structure, by the length convention of the other
 * copied-out values (ERROR_MORE_DATA when pUsage is too small). FALSE with
 * last error CRYPT_E_NOT_FOUND when the certificate has no such extension,
 * which allows every purpose. Only the extension is read: dwFlags must be
 * CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG. */
#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2u
KORVANE_API BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage,
                                         DWORD *pcbUsage);

/* Base64 text, with (CRYPT_STRING_BASE64HEADER) or without its PEM lines,
 * into bytes, by the length convention of the other copied-out values. */
KORVANE_API BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE *pbBinary,
                                      DWORD *pcbBinary, DWORD *pdwSkip, DWORD *pdwFlags);

/* Chains, built with OpenSSL's verifier: issuers are looked up in the
 * additional store, the engine's additional stores and its roots; the roots
 * are the system's certificate folder (OpenSSL's default paths), or the
 * engine's exclusive root store. pTime null: now. */
KORVANE_API BOOL CertCreateCertificateChainEngine(PCERT_CHAIN_ENGINE_CONFIG pConfig,
                                                  HCERTCHAINENGINE *phChainEngine);
KORVANE_API void CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine);
KORVANE_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                         FILETIME *pTime, HCERTSTORE hAdditionalStore,
                                         PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, void *pvReserved,
                                         PCCERT_CHAIN_CONTEXT *ppChainContext);
KORVANE_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
/* CERT_CHAIN_POLICY_BASE only: the chain's first error as a status code. */
KORVANE_API BOOL CertVerifyCertificateChainPolicy(LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                                  PCERT_CHAIN_POLICY_PARA pPolicyPara,
                                                  PCERT_CHAIN_POLICY_STATUS pPolicyStatus);

#ifdef __cplusplus
}
#endif

#endif
