/*
 * What both example hosts share: the document they sign (its text, then a
 * window '<' ... '>' of '0's that receives the signature as hexadecimal
 * text; the signed bytes are the text, the window starts right after it),
 * reading files, and importing the signer from a PKCS#12 file.
 */
#ifndef EXAMPLE_HOST_H
#define EXAMPLE_HOST_H

#include <stdio.h>
#include <stdlib.h>

#define WINDOW_DIGITS 8192

static const char kText[] = "Korvane example document: these bytes are signed.\n";
#define SIGNED_LENGTH ((DWORD)(sizeof kText - 1))
#define WINDOW_START ((LONG)SIGNED_LENGTH)
#define WINDOW_END (WINDOW_START + WINDOW_DIGITS + 2)

/* The whole file, in an area the caller frees; null when it cannot be read. */
static BYTE *ReadFileBytes(const char *path, DWORD *length) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    BYTE *data = NULL;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) data = (BYTE *)malloc((size_t)size + 1);
    if (data && fread(data, 1, (size_t)size, f) != (size_t)size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *length = (DWORD)size;
    return data;
}

/* Zeroes a secret so that the compiler keeps the stores. */
static void Wipe(void *secret, size_t size) {
    volatile BYTE *p = (volatile BYTE *)secret;
    while (size--) *p++ = 0;
}

/* Turns the password's bytes (UTF-8) into the UTF-16 text the platform takes,
 * NUL-terminated within `capacity`. */
typedef void (*WidenPassword)(const BYTE *password, DWORD length, WCHAR *wide, DWORD capacity);

/* Whether the platform reaches the certificate's private key and that key's
 * public part is the certificate's public key; the key handle stays cached
 * with the context, as the signing exports take it. */
static int KeyIsTheCertificates(PCCERT_CONTEXT cert) {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
    DWORD keySpec = 0, size = 0;
    BOOL callerFree = FALSE;
    int same = 0;
    if (!CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, NULL, &key, &keySpec, &callerFree))
        return 0;
    if (CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, NULL, &size) && size > 0) {
        PCERT_PUBLIC_KEY_INFO info = (PCERT_PUBLIC_KEY_INFO)malloc(size);
        same = info && CryptExportPublicKeyInfo(key, keySpec, X509_ASN_ENCODING, info, &size) &&
               CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &cert->pCertInfo->SubjectPublicKeyInfo);
        free(info);
    }
    if (callerFree) CryptReleaseContext(key, 0);
    return same;
}

/* A certificate authority's certificate: keyCertSign among its key usages. */
static int IsAuthority(PCCERT_CONTEXT cert) {
    BYTE usage[2] = {0, 0};
    return CertGetIntendedKeyUsage(X509_ASN_ENCODING, cert->pCertInfo, usage, sizeof usage) &&
           (usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE);
}

/* The certificate whose key the PKCS#12 file carries, or null. A file may
 * carry the chain too, in any order, and a platform may offer the key with
 * the chain's certificates as well (Wine does): the signer is the
 * certificate whose public key is the key's own, a CA's only when no other
 * matches. The key is kept in memory with the certificate
 * (PKCS12_NO_PERSIST_KEY); the password, read from its file without its line
 * end, is wiped after the import. */
static PCCERT_CONTEXT ImportSigner(const char *p12Path, const char *passwordPath, WidenPassword widen) {
    DWORD p12Length = 0, passwordLength = 0;
    BYTE *p12 = ReadFileBytes(p12Path, &p12Length);
    BYTE *password = ReadFileBytes(passwordPath, &passwordLength);
    PCCERT_CONTEXT cert = NULL, authority = NULL;
    if (p12 && password) {
        DWORD length = passwordLength;
        while (length > 0 && (password[length - 1] == '\n' || password[length - 1] == '\r')) --length;
        WCHAR wide[256];
        widen(password, length, wide, 256);
        CRYPT_DATA_BLOB blob = {p12Length, p12};
        HCERTSTORE store = PFXImportCertStore(&blob, wide, PKCS12_NO_PERSIST_KEY);
        Wipe(wide, sizeof wide);
        if (store) {
            while ((cert = CertEnumCertificatesInStore(store, cert)) != NULL) {
                if (!KeyIsTheCertificates(cert)) continue;
                if (!IsAuthority(cert)) break;
                if (!authority) authority = CertDuplicateCertificateContext(cert);
            }
            if (cert) {
                if (authority) CertFreeCertificateContext(authority);
            } else {
                cert = authority;
            }
            if (!cert) fprintf(stderr, "%s holds no certificate with its own private key\n", p12Path);
            /* The context outlives its store; the enumeration released the others. */
            CertCloseStore(store, 0);
        } else {
            fprintf(stderr, "PFXImportCertStore failed, last error 0x%08lX\n", (unsigned long)GetLastError());
        }
    }
    if (password) Wipe(password, passwordLength);
    free(password);
    free(p12);
    return cert;
}

/* Writes the example document; a file that is already there is left alone
 * (the host signs its own document, never one it was handed by mistake). */
static int WriteDocument(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f) {
        fclose(f);
        fprintf(stderr, "%s exists: it is left as it is; name a new file for the example document\n", path);
        return 0;
    }
    f = fopen(path, "wb");
    if (!f) return 0;
    fputs(kText, f);
    fputc('<', f);
    for (int i = 0; i < WINDOW_DIGITS; ++i) fputc('0', f);
    fputs(">\n", f);
    return fclose(f) == 0;
}

/* Puts the signature into the window as uppercase hexadecimal text, the rest
 * of the window staying '0'. */
static int EmbedSignature(const char *path, const BYTE *sig, DWORD sigLength) {
    if (2 * sigLength > WINDOW_DIGITS) return 0;
    FILE *f = fopen(path, "r+b");
    if (!f) return 0;
    int ok = fseek(f, WINDOW_START + 1, SEEK_SET) == 0;
    for (DWORD i = 0; ok && i < sigLength; ++i) ok = fprintf(f, "%02X", sig[i]) == 2;
    return fclose(f) == 0 && ok;
}

/* Names the signer that a verification handed out, then frees its context,
 * which the host owns. */
static void ReportSignerAndFree(PCCERT_CONTEXT signer) {
    char subject[256];
    CertGetNameStringA(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, subject, sizeof subject);
    printf("verified from the file, signed by: %s\n", subject);
    CertFreeCertificateContext(signer);
}

#endif
