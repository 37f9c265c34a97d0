/* A host built with clang's MSVC target and linked by lld-link against the
 * kit's Korvane.lib, as Visual Studio links (for x86 with /SAFESEH). There is
 * no SDK and no C runtime here: the few declarations it needs stand in for
 * the SDK's, and the program's entry point returns CalcHash_SHA1_D's result
 * for a file that is not there, 3, as its exit status. */
typedef unsigned long DWORD;
typedef unsigned char BYTE;

__declspec(dllimport) int __cdecl CalcHash_SHA1_D(const char *path, DWORD length, BYTE *digestOut,
                                                  DWORD *digestLenOut, DWORD chunkSize, char *errorText);

int __stdcall HostStart(void) {
    DWORD length = 0;
    return CalcHash_SHA1_D("no such file", 10, 0, &length, 512, 0);
}
