/*
 * A Linux host of Korvane: takes a certificate with its key from a PKCS#12
 * file, signs a document's leading bytes, writes the signature into the
 * document's window as hexadecimal text, and verifies it from the file and
 * from memory.
 *
 *     cc linux_host.c $(pkg-config --cflags --libs korvane) -o linux_host
 *     ./linux_host identity.p12 password-file document.txt
 *
 * The document is made by the host: its text, then a window '<' ... '>' of
 * '0's that receives the signature.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <korvane.h>

#include "example_host.h"

/* ASCII passwords only, for brevity. */
static void WidenAscii(const BYTE *password, DWORD length, WCHAR *wide, DWORD capacity) {
    DWORD i;
    for (i = 0; i < length && i + 1 < capacity; ++i) wide[i] = password[i];
    wide[i] = 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s IDENTITY.p12 PASSWORD_FILE DOCUMENT\n", argv[0]);
        return 64;
    }
    const char *document = argv[3];
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";

    if (!WriteDocument(document)) return 2;
    BYTE digest[KORVANE_SHA1_LENGTH];
    DWORD digestLength = 0;
    ResultCode rc = CalcHash_SHA1_D(document, SIGNED_LENGTH, digest, &digestLength, 4096, errorText);
    if (rc != KORVANE_OK || digestLength != KORVANE_SHA1_LENGTH) return 1;
    printf("digest of the signed bytes: ");
    for (DWORD i = 0; i < digestLength; ++i) printf("%02x", digest[i]);
    printf("\n");

    PCCERT_CONTEXT signer = ImportSigner(argv[1], argv[2], WidenAscii);
    if (!signer) return 2;

    /* First the length, then the signature. */
    DWORD sigLength = 0;
    rc = SignMessage_SHA1_D(document, SIGNED_LENGTH, signer, NULL, &sigLength, 4096, errorText);
    BYTE *sig = rc == KORVANE_OK && sigLength > 0 ? malloc(sigLength) : NULL;
    DWORD capacity = sigLength;
    if (sig) rc = SignMessage_SHA1_D(document, SIGNED_LENGTH, signer, sig, &sigLength, 4096, errorText);
    CertFreeCertificateContext(signer); /* its cached key goes with it */
    if (!sig || rc != KORVANE_OK || sigLength == 0 || sigLength > capacity) {
        fprintf(stderr, "signing failed: result %d %s\n", rc, rc == KORVANE_PLATFORM_EXCEPTION ? errorText : "");
        free(sig);
        return 1;
    }
    printf("signature: %u bytes\n", (unsigned)sigLength);
    int embedded = EmbedSignature(document, sig, sigLength);
    free(sig);
    if (!embedded) return 2;

    PCCERT_CONTEXT verifiedBy = NULL;
    rc = VerifySignMessage_D(document, SIGNED_LENGTH, 0, WINDOW_START, WINDOW_END, 0, 4096, &verifiedBy, errorText);
    if (rc != KORVANE_OK) {
        fprintf(stderr, "VerifySignMessage_D: result %d\n", rc);
        return 1;
    }
    ReportSignerAndFree(verifiedBy);

    /* The same content from memory; a changed byte does not verify. */
    BYTE content[sizeof kText];
    memcpy(content, kText, sizeof kText);
    rc = VerifySignMessage_Hash(content, SIGNED_LENGTH, document, 0, WINDOW_START, WINDOW_END, 0, NULL, errorText);
    content[0] ^= 1;
    ResultCode forged = VerifySignMessage_Hash(content, SIGNED_LENGTH, document, 0, WINDOW_START, WINDOW_END, 0,
                                               NULL, errorText);
    printf("verified from memory: %d; with one byte changed: %d\n", rc, forged);
    return rc == KORVANE_OK && forged == KORVANE_NOT_VERIFIED ? 0 : 1;
}
