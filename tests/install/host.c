/* A C host built against an installed Korvane through pkg-config. */
#include <stdio.h>
#include <string.h>

#include <korvane.h>

/* Hashes the file named by its single argument, with length 3 and chunk size 1, and answers
   through the exit code: 0 for the expected digest, 1 for another result, 64 for a wrong argument
   count. */
int main(int argc, char **argv) {
    if (argc != 2) return 64;
    BYTE digest[20];
    DWORD length = 0;
    char errorText[KORVANE_ERROR_TEXT_SIZE];
    ResultCode rc = CalcHash_SHA1_D(argv[1], 3, digest, &length, 1, errorText);
    if (rc != KORVANE_OK || length != 20) return 1;
    static const BYTE abc[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                 0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    return memcmp(digest, abc, 20) == 0 ? 0 : 1;
}
