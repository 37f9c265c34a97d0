/*
 * A Windows host that loads Korvane.dll at run time: it takes the exports by
 * name and by ordinal, imports a certificate with its key from a PKCS#12
 * file, signs a document's leading bytes, writes the signature into the
 * document's window as hexadecimal text, and verifies it.
 *
 *     x86_64-w64-mingw32-gcc windows_host.c -I KORVANE/include -lcrypt32 -o windows_host.exe
 *     windows_host.exe identity.p12 password-file new-document.txt
 *
 * with Korvane.dll beside the program (or on the DLL search path). The host
 * writes the document itself: name a file that does not exist yet.
 *
 * The import (example_host.h) passes PKCS12_NO_PERSIST_KEY, which keeps the
 * key in memory for the life of the certificate context: nothing is written
 * to the user's key containers. Under Wine it is needed as well: an import
 * without it shares one key container between imports, and signing then
 * fails with 5 or 6 (NTE_BAD_KEYSET).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <korvane.h>

#include "example_host.h"

struct Exports {
    PFN_CalcHash_SHA1_D CalcHash_SHA1_D;
    PFN_GetSignedMsg GetSignedMsg;
    PFN_SignMessage_SHA1_ALL SignMessage_SHA1_ALL;
    PFN_SignMessage_SHA1_D SignMessage_SHA1_D;
    PFN_VerifySignMessage_ALL VerifySignMessage_ALL;
    PFN_VerifySignMessage_D VerifySignMessage_D;
    PFN_VerifySignMessage_Hash VerifySignMessage_Hash;
};

/* The export by its name, checked against the same export by its ordinal. */
static FARPROC Export(HMODULE dll, const char *name, WORD ordinal) {
    FARPROC byName = GetProcAddress(dll, name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    if (!byName || byName != byOrdinal) {
        fprintf(stderr, "%s: by name and by ordinal %u: %s\n", name, ordinal,
                byName ? "different functions" : "missing");
        return NULL;
    }
    return byName;
}

#define TAKE(dll, e, name)                                                                     \
    ((e)->name = (PFN_##name)(void (*)(void))Export(dll, #name, KORVANE_ORDINAL_##name)) != NULL

static int TakeExports(HMODULE dll, struct Exports *e) {
    return TAKE(dll, e, CalcHash_SHA1_D) && TAKE(dll, e, GetSignedMsg) && TAKE(dll, e, SignMessage_SHA1_ALL) &&
           TAKE(dll, e, SignMessage_SHA1_D) && TAKE(dll, e, VerifySignMessage_ALL) &&
           TAKE(dll, e, VerifySignMessage_D) && TAKE(dll, e, VerifySignMessage_Hash);
}

static void WidenUtf8(const BYTE *password, DWORD length, WCHAR *wide, DWORD capacity) {
    int n = MultiByteToWideChar(CP_UTF8, 0, (const char *)password, (int)length, wide, (int)capacity - 1);
    wide[n > 0 ? n : 0] = 0;
}

static int SignAndVerify(const struct Exports *k, const char *p12, const char *passwordFile, const char *document) {
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    if (!WriteDocument(document)) return 2;

    PCCERT_CONTEXT signer = ImportSigner(p12, passwordFile, WidenUtf8);
    if (!signer) return 2;
    /* First the length, then the signature. */
    DWORD sigLength = 0;
    ResultCode rc = k->SignMessage_SHA1_D(document, SIGNED_LENGTH, signer, NULL, &sigLength, 4096, errorText);
    BYTE *sig = rc == KORVANE_OK && sigLength > 0 ? malloc(sigLength) : NULL;
    DWORD capacity = sigLength;
    if (sig) rc = k->SignMessage_SHA1_D(document, SIGNED_LENGTH, signer, sig, &sigLength, 4096, errorText);
    CertFreeCertificateContext(signer); /* its cached key goes with it */
    if (!sig || rc != KORVANE_OK || sigLength == 0 || sigLength > capacity) {
        fprintf(stderr, "signing failed: result %d %s\n", rc, rc == KORVANE_PLATFORM_EXCEPTION ? errorText : "");
        free(sig);
        return 1;
    }
    printf("signature: %lu bytes\n", (unsigned long)sigLength);
    int embedded = EmbedSignature(document, sig, sigLength);
    free(sig);
    if (!embedded) return 2;

    /* One chunk for the whole content: Wine's CryptoAPI verifies detached
     * content given in one update only (VerifySignMessage_ALL gives 9 there). */
    PCCERT_CONTEXT verifiedBy = NULL;
    rc = k->VerifySignMessage_D(document, SIGNED_LENGTH, 0, WINDOW_START, WINDOW_END, 0, 1 << 20, &verifiedBy,
                                errorText);
    if (rc != KORVANE_OK) {
        fprintf(stderr, "VerifySignMessage_D: result %d %s\n", rc, rc == KORVANE_PLATFORM_EXCEPTION ? errorText : "");
        return 1;
    }
    ReportSignerAndFree(verifiedBy);

    BYTE content[sizeof kText];
    memcpy(content, kText, sizeof kText);
    content[0] ^= 1;
    ResultCode forged = k->VerifySignMessage_Hash(content, SIGNED_LENGTH, document, 0, WINDOW_START, WINDOW_END, 0,
                                                  NULL, errorText);
    printf("with one byte changed: %d\n", forged);
    return forged == KORVANE_NOT_VERIFIED ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s IDENTITY.p12 PASSWORD_FILE DOCUMENT\n", argv[0]);
        return 64;
    }
    HMODULE dll = LoadLibraryA("Korvane.dll");
    if (!dll) {
        fprintf(stderr, "cannot load Korvane.dll: error %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    struct Exports korvane;
    int status = TakeExports(dll, &korvane) ? SignAndVerify(&korvane, argv[1], argv[2], argv[3]) : 2;
    FreeLibrary(dll);
    printf("%s\n", status == 0 ? "done" : "failed");
    return status;
}
