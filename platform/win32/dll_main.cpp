// The library's entry point. The runtime has constructed the static objects,
// the application object among them, before it passes process attach on, and
// destroys them after process detach.
#include "app.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return AfxLibraryStartup();
    return TRUE;
}
