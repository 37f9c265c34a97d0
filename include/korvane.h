/*
 * Korvane: sign files with X.509 certificates and check the signatures that
 * files carry inside themselves.
 *
 * Every export returns a ResultCode: 0 for success, a small positive number
 * naming the step that failed, KORVANE_NOT_VERIFIED when a signature was
 * processed but did not verify, and KORVANE_PLATFORM_EXCEPTION when the
 * platform raised an exception; its text then goes to errorText (a buffer of
 * at least 1024 bytes, or null).
 */
#ifndef KORVANE_H
#define KORVANE_H

#include "korvane_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int ResultCode;

#define KORVANE_OK 0
#define KORVANE_NOT_VERIFIED 123
#define KORVANE_PLATFORM_EXCEPTION 404
#define KORVANE_ERROR_TEXT_SIZE 1024

/* SignMessage_SHA1_ALL, and SignMessage_SHA1_D with length 0: the file is
 * 2^32 bytes or longer, more than the 32-bit length can sign, so nothing was
 * signed. Returned after the file's open, before any read; sigOut and
 * *sigLenInOut are untouched. SignMessage_SHA1_D with a length below 2^32
 * still signs that many leading bytes of any file. */
#define KORVANE_SIGN_FILE_TOO_LARGE 7

/* SHA-1 digest of the first `length` bytes of the file (at most the whole
 * file). digestOut needs 20 bytes, or is null; digestLenOut gets the length. */
KORVANE_API ResultCode KORVANE_CALL CalcHash_SHA1_D(const char *path, DWORD length,
                                                    BYTE *digestOut, DWORD *digestLenOut,
                                                    DWORD chunkSize, char *errorText);

/* The hexadecimal text between the window's '<' at offset range1Length and
 * its '>' at range2Start - 1, as the bounds give it (no correction, no NUL).
 * out needs range2Start - range1Length - 2 bytes, or is null; outLen gets
 * that length. range1Start and range2Length are not used. */
KORVANE_API ResultCode KORVANE_CALL GetSignedMsg(const char *path, LONG range1Start,
                                                 LONG range1Length, LONG range2Start,
                                                 LONG range2Length, BYTE *out, DWORD *outLen,
                                                 char *errorText);

/* Detached PKCS#7 signature over the whole file with signerCert's private
 * key, after handing signaturePin to the key's provider. sigOut may be null;
 * *sigLenInOut is its capacity on entry and the encoded (or needed) length on
 * return. Reports no error text. */
KORVANE_API ResultCode KORVANE_CALL SignMessage_SHA1_ALL(const char *path, PCCERT_CONTEXT signerCert,
                                                         BYTE *sigOut, DWORD *sigLenInOut,
                                                         DWORD chunkSize, const char *signaturePin);

/* As SignMessage_SHA1_ALL over the first `length` bytes (0: the whole file),
 * without a PIN. */
KORVANE_API ResultCode KORVANE_CALL SignMessage_SHA1_D(const char *path, DWORD length,
                                                       PCCERT_CONTEXT signerCert, BYTE *sigOut,
                                                       DWORD *sigLenInOut, DWORD chunkSize,
                                                       char *errorText);

/* The detached signature carried as hexadecimal text in the window between
 * '<' at range1Length and '>' at range2Start - 1 (bounds a few bytes off are
 * corrected), verified over the bytes before the window and range2Length
 * bytes after it. On 0, *signerOut (when signerOut is not null) receives the
 * signer's certificate, which the caller frees with CertFreeCertificateContext.
 * KORVANE_NOT_VERIFIED when the signature does not verify. */
KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_ALL(const char *path, LONG range1Start,
                                                          LONG range1Length, LONG range2Start,
                                                          LONG range2Length, LONG chunkSize,
                                                          PCCERT_CONTEXT *signerOut, char *errorText);

/* As VerifySignMessage_ALL over the file's first contentLength bytes. */
KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_D(const char *path, DWORD contentLength,
                                                        LONG range1Start, LONG range1Length,
                                                        LONG range2Start, LONG range2Length,
                                                        DWORD chunkSize, PCCERT_CONTEXT *signerOut,
                                                        char *errorText);

/* As VerifySignMessage_ALL over contentLength bytes at content; the file
 * supplies only the signature. */
KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_Hash(const BYTE *content, DWORD contentLength,
                                                           const char *path, LONG range1Start,
                                                           LONG range1Length, LONG range2Start,
                                                           LONG range2Length, PCCERT_CONTEXT *signerOut,
                                                           char *errorText);

#ifdef __cplusplus
}
#endif

#endif
