/*
 * Korvane: sign files with X.509 certificates and check the signatures that
 * files carry inside themselves.
 *
 * Every export returns a ResultCode: KORVANE_OK (0) for success, a small
 * positive number naming the step that failed (each export's names below),
 * KORVANE_NOT_VERIFIED when a signature was processed but did not verify, and
 * KORVANE_PLATFORM_EXCEPTION when the platform raised an exception; its text
 * then goes to errorText (KORVANE_ERROR_TEXT_SIZE bytes, or null), which is
 * written on that result only.
 *
 * Ownership: every buffer and cell stays the caller's. A certificate context
 * passed in is borrowed for the call. One handed out through signerOut (only
 * on KORVANE_OK) is the caller's, who frees it with CertFreeCertificateContext.
 * Nothing else outlives a call.
 *
 * Paths are narrow strings handed to the system as they are: on Windows in
 * the process's ANSI code page (UTF-8 where the program's manifest makes it
 * the ANSI code page, as korvane.exe's does, on Windows 10 1903 and later),
 * on Linux as bytes.
 *
 * Files are opened with exclusive sharing: a file that another handle holds
 * open, in this process or another, gives the export's open-failure code. On
 * Linux "holds open" means holds the exclusive lock (flock) that every call
 * of the library takes: the lock is advisory, so a program that opens the
 * file without it is not seen. Only regular files are read (on Linux also
 * block devices; on Windows, anything the system calls a disk file): a FIFO,
 * a pipe, a socket, a console or a character device is a failed open, at
 * once, without waiting for data.
 *
 * Threads: every export may be called from any thread, several at once; they
 * share nothing but the files they name (see above), the caller's buffers
 * and cells (which calls running at once must not share) and the key handle
 * cached with a certificate context (see SignMessage_SHA1_ALL).
 *
 * chunkSize is the number of bytes per read and per update step; 0 (and, in
 * VerifySignMessage_ALL, a negative one) is refused with
 * KORVANE_PLATFORM_EXCEPTION and a text, and so is a null pointer where an
 * export needs one (digestLenOut, sigLenInOut, outLen; content with a
 * contentLength other than 0).
 *
 * Certificate contexts come from the platform.
 *  - Windows: the system's stores (CertOpenSystemStoreA(0, "MY") and
 *    CertFindCertificateInStore), or PFXImportCertStore for a PKCS#12 file.
 *  - Linux: the same calls, from libkorvane-platform (korvane_platform.h):
 *      PFXImportCertStore(&blob, password, 0) with the file's bytes and a
 *        UTF-16 password gives a store; CertEnumCertificatesInStore or
 *        CertFindCertificateInStore(..., CERT_FIND_SUBJECT_STR_A, "name", 0)
 *        gives the context whose key the file carries.
 *      CertOpenSystemStoreA(0, "MY") lists the certificates whose keys are on
 *        PKCS#11 tokens (the module KORVANE_PKCS11_MODULE names, else those
 *        p11-kit registers); the token's login PIN is the signaturePin.
 *    A context stays valid after its store is closed, until it is freed:
 *    CertFreeCertificateContext(cert), CertCloseStore(store, 0).
 *  examples/linux_host.c (installed in share/doc/korvane/examples) does this
 *  from end to end; examples/windows_host.c loads Korvane.dll by name.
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
/* The length of a SHA-1 digest, as CalcHash_SHA1_D reports it. */
#define KORVANE_SHA1_LENGTH 20

/* CalcHash_SHA1_D's steps. */
#define KORVANE_HASH_NO_PROVIDER 1       /* no cryptographic provider context */
#define KORVANE_HASH_NO_HASH 2           /* no hash object */
#define KORVANE_HASH_OPEN_FAILED 3       /* the file cannot be opened */
#define KORVANE_HASH_CHUNK_FAILED 4      /* hashing a full chunk failed */
#define KORVANE_HASH_REMAINDER_FAILED 5  /* hashing the last, shorter piece failed */

/* SignMessage_SHA1_ALL's and SignMessage_SHA1_D's steps. The two exports
 * share their numbers. */
#define KORVANE_SIGN_NO_SIGNER_CERT 1  /* signerCert is null */
#define KORVANE_SIGN_NO_PRIVATE_KEY 2  /* the certificate's private key cannot be had */
#define KORVANE_SIGN_NO_CERT_ARRAY 3   /* no memory for the message's certificate list */
#define KORVANE_SIGN_OPEN_FAILED 4     /* the file cannot be opened */
#define KORVANE_SIGN_UPDATE_FAILED 5   /* a content update failed (_ALL: any; _D: a full chunk) */
#define KORVANE_SIGN_NO_MESSAGE 6      /* no signed message could be opened; in _D also: */
#define KORVANE_SIGN_REMAINDER_FAILED 6 /* the update of the last, shorter piece failed */
/* SignMessage_SHA1_ALL, and SignMessage_SHA1_D with length 0: the file is
 * 4 GiB (2^32 bytes) or longer, and its length does not fit the 32 bits the
 * exports count in. The call refuses the file outright: it signs no part of
 * it. Returned after the file's open, before any read; sigOut and
 * *sigLenInOut are untouched. SignMessage_SHA1_D with a length below 2^32
 * signs that many leading bytes of any file. */
#define KORVANE_SIGN_FILE_TOO_LARGE 7

/* The three VerifySignMessage exports' steps. */
#define KORVANE_VERIFY_OPEN_FAILED 1             /* the file cannot be opened */
/* Nothing of the window's text could be read, or the text cannot hold the
 * message its header declares (or not even the header). */
#define KORVANE_VERIFY_NO_WINDOW_TEXT 2
#define KORVANE_VERIFY_MESSAGE_NOT_OPENED 3      /* no decoding message */
#define KORVANE_VERIFY_NOT_A_SIGNED_MESSAGE 4    /* the platform refused the decoded window */
#define KORVANE_VERIFY_CONTENT_UPDATE_FAILED 5   /* _Hash: the update with the content failed */
/* Feeding the signed content: a full chunk, or the last, shorter piece. */
#define KORVANE_VERIFY_FIRST_CHUNK_FAILED 7       /* _ALL: of the first range */
#define KORVANE_VERIFY_FIRST_REMAINDER_FAILED 9   /* _ALL: of the first range */
#define KORVANE_VERIFY_SECOND_CHUNK_FAILED 10     /* _ALL: of the second range; _D: of the content */
#define KORVANE_VERIFY_SECOND_REMAINDER_FAILED 11 /* _ALL: of the second range; _D: of the content */

/* Lengths: an export without a capacity argument writes at most the length it
 * reports, and the caller learns that length first by passing a null buffer.
 * SignMessage's *sigLenInOut carries the capacity in and the encoded length
 * out; a length larger than the capacity means that nothing was written (a
 * longer buffer is needed), and 0 means no signature was made (the platform
 * signed but could not hand the message out). Both come with KORVANE_OK, so
 * a host checks the length as well as the code. A PIN the token refuses is
 * no such case: the signing fails with 5 (KORVANE_SIGN_UPDATE_FAILED), the
 * platform's last error SCARD_W_WRONG_CHV (0x8010006B), on both systems.
 * An empty file (or length 0 in SignMessage_SHA1_D over an empty file) is
 * signed as the empty content. */

/* SHA-1 digest of the first `length` bytes of the file (at most the whole
 * file; 0 digests nothing). digestOut needs KORVANE_SHA1_LENGTH bytes, or is
 * null; *digestLenOut gets the digest's length, 0 when the platform gave no
 * digest (then nothing is written to digestOut). Writes two line ends to the
 * process's standard output when it has the digest, as it always has ("\n\n"
 * on Linux; Korvane.dll's C runtime writes them in text mode, "\r\n\r\n"):
 * a host whose standard output carries its own results should set it aside
 * around the call (the korvane tool does). */
KORVANE_API ResultCode KORVANE_CALL CalcHash_SHA1_D(const char *path, DWORD length,
                                                    BYTE *digestOut, DWORD *digestLenOut,
                                                    DWORD chunkSize, char *errorText);
typedef ResultCode(KORVANE_CALL *PFN_CalcHash_SHA1_D)(const char *path, DWORD length,
                                                      BYTE *digestOut, DWORD *digestLenOut,
                                                      DWORD chunkSize, char *errorText);

/* The hexadecimal text between the window's '<' at offset range1Length and
 * its '>' at range2Start - 1, as the bounds give it (no correction, no NUL).
 * *outLen gets range2Start - range1Length - 2, and out (when not null) that
 * many bytes: pass null first to learn the length. range1Start and
 * range2Length are not used. A file that cannot be opened is
 * KORVANE_PLATFORM_EXCEPTION, with the reason in errorText. */
KORVANE_API ResultCode KORVANE_CALL GetSignedMsg(const char *path, LONG range1Start,
                                                 LONG range1Length, LONG range2Start,
                                                 LONG range2Length, BYTE *out, DWORD *outLen,
                                                 char *errorText);
typedef ResultCode(KORVANE_CALL *PFN_GetSignedMsg)(const char *path, LONG range1Start,
                                                   LONG range1Length, LONG range2Start,
                                                   LONG range2Length, BYTE *out, DWORD *outLen,
                                                   char *errorText);

/* Detached PKCS#7 signature (DER) over the whole file with signerCert's
 * private key, after handing signaturePin to the key's provider (a token's
 * login PIN; the provider's answer is not examined). signerCert is borrowed;
 * its key stays cached with it until the caller frees the context, and calls
 * that pass the same context share that key. On a token the PIN belongs to
 * the thread that hands it over and serves that thread's next signature;
 * the login is the token's, shared by every thread: a PIN the token refuses
 * logs that shared session out, so that another thread's next signature
 * without a PIN of its own (SignMessage_SHA1_D, say) then
 * fails too, until a PIN is accepted again. sigOut may
 * be null; *sigLenInOut is its capacity on entry and the encoded (or needed)
 * length on return, see Lengths above. The file's length is taken to 32 bits.
 * Reports no error text. */
KORVANE_API ResultCode KORVANE_CALL SignMessage_SHA1_ALL(const char *path, PCCERT_CONTEXT signerCert,
                                                         BYTE *sigOut, DWORD *sigLenInOut,
                                                         DWORD chunkSize, const char *signaturePin);
typedef ResultCode(KORVANE_CALL *PFN_SignMessage_SHA1_ALL)(const char *path, PCCERT_CONTEXT signerCert,
                                                           BYTE *sigOut, DWORD *sigLenInOut,
                                                           DWORD chunkSize, const char *signaturePin);

/* As SignMessage_SHA1_ALL over the first `length` bytes (0: the whole file),
 * without a PIN, with an error text. */
KORVANE_API ResultCode KORVANE_CALL SignMessage_SHA1_D(const char *path, DWORD length,
                                                       PCCERT_CONTEXT signerCert, BYTE *sigOut,
                                                       DWORD *sigLenInOut, DWORD chunkSize,
                                                       char *errorText);
typedef ResultCode(KORVANE_CALL *PFN_SignMessage_SHA1_D)(const char *path, DWORD length,
                                                         PCCERT_CONTEXT signerCert, BYTE *sigOut,
                                                         DWORD *sigLenInOut, DWORD chunkSize,
                                                         char *errorText);

/* The detached signature carried as hexadecimal text in the window between
 * '<' at range1Length and '>' at range2Start - 1 (bounds a few bytes off are
 * corrected; the correction is not handed back), verified over the bytes
 * before the window and range2Length bytes after it; range2Length 0x7FFFFFFF
 * (2^31 - 1) reaches the end of any file the exports can address. The text is
 * the DER or BER message in hex digits, two per byte; its header gives its
 * length: 30 82 and two length bytes (read as the exports always have: when
 * the text is shorter than that length the call fails with 2), the short
 * form (30 00 to 30 7F), the long forms 30 81, 30 83 and 30 84, and the
 * indefinite form 30 80, walked to its end-of-contents. Any other second
 * byte is read as the 30 82 form. Text after the message is ignored. On KORVANE_OK,
 * *signerOut (when signerOut is not null) receives the signer's certificate,
 * which the caller frees with CertFreeCertificateContext; on any other result
 * the cell is left as it was. KORVANE_NOT_VERIFIED when the signature does not
 * verify. */
KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_ALL(const char *path, LONG range1Start,
                                                          LONG range1Length, LONG range2Start,
                                                          LONG range2Length, LONG chunkSize,
                                                          PCCERT_CONTEXT *signerOut, char *errorText);
typedef ResultCode(KORVANE_CALL *PFN_VerifySignMessage_ALL)(const char *path, LONG range1Start,
                                                            LONG range1Length, LONG range2Start,
                                                            LONG range2Length, LONG chunkSize,
                                                            PCCERT_CONTEXT *signerOut,
                                                            char *errorText);

/* As VerifySignMessage_ALL over the file's first contentLength bytes. */
KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_D(const char *path, DWORD contentLength,
                                                        LONG range1Start, LONG range1Length,
                                                        LONG range2Start, LONG range2Length,
                                                        DWORD chunkSize, PCCERT_CONTEXT *signerOut,
                                                        char *errorText);
typedef ResultCode(KORVANE_CALL *PFN_VerifySignMessage_D)(const char *path, DWORD contentLength,
                                                          LONG range1Start, LONG range1Length,
                                                          LONG range2Start, LONG range2Length,
                                                          DWORD chunkSize, PCCERT_CONTEXT *signerOut,
                                                          char *errorText);

/* As VerifySignMessage_ALL over contentLength bytes at content, which stay
 * the caller's; the file supplies only the signature. */
KORVANE_API ResultCode KORVANE_CALL VerifySignMessage_Hash(const BYTE *content, DWORD contentLength,
                                                           const char *path, LONG range1Start,
                                                           LONG range1Length, LONG range2Start,
                                                           LONG range2Length, PCCERT_CONTEXT *signerOut,
                                                           char *errorText);
typedef ResultCode(KORVANE_CALL *PFN_VerifySignMessage_Hash)(const BYTE *content, DWORD contentLength,
                                                             const char *path, LONG range1Start,
                                                             LONG range1Length, LONG range2Start,
                                                             LONG range2Length,
                                                             PCCERT_CONTEXT *signerOut,
                                                             char *errorText);

/* The ordinals of the exports in Korvane.dll, for GetProcAddress by ordinal
 * (MAKEINTRESOURCEA); the names' alphabetical order. */
#define KORVANE_ORDINAL_CalcHash_SHA1_D 1
#define KORVANE_ORDINAL_GetSignedMsg 2
#define KORVANE_ORDINAL_SignMessage_SHA1_ALL 3
#define KORVANE_ORDINAL_SignMessage_SHA1_D 4
#define KORVANE_ORDINAL_VerifySignMessage_ALL 5
#define KORVANE_ORDINAL_VerifySignMessage_D 6
#define KORVANE_ORDINAL_VerifySignMessage_Hash 7

#ifdef __cplusplus
}
#endif

#endif
