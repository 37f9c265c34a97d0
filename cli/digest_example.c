/* An example host: the SHA-1 digest of a file's first bytes, through the
 * library's CalcHash_SHA1_D. Usage: korvane_digest_example FILE [LENGTH] */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "korvane.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [LENGTH]\n", argv[0]);
        return 64;
    }
    DWORD length;
    if (argc > 2) {
        length = (DWORD)strtoul(argv[2], NULL, 10);
    } else {
        /* Without LENGTH the count comes from the file's size, and a failed stat ends the run
           before the library is called. */
        struct stat st;
        if (stat(argv[1], &st) != 0) {
            perror(argv[1]);
            return 2;
        }
        length = (DWORD)st.st_size;
    }
    BYTE digest[20];
    DWORD digestLength = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE] = "";
    ResultCode rc = CalcHash_SHA1_D(argv[1], length, digest, &digestLength, 65536, errorText);
    if (rc != KORVANE_OK) {
        fprintf(stderr, "CalcHash_SHA1_D failed with %d %s\n", rc, errorText);
        return 2;
    }
    /* The loop runs to the length the call reported, not to the buffer's size. %02X keeps a
       leading zero, so byte 0x0A prints as 0A and each byte takes two digits. */
    for (DWORD i = 0; i < digestLength; ++i) printf("%02X", digest[i]);
    printf("  %s\n", argv[1]);
    return 0;
}
