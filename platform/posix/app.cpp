// The application start-up on Linux: see app.h.
#include "app.h"

// The library's start-up, after the application object has been constructed
// (it has the earlier initialisation priority): as at process attach, run its
// InitInstance.
__attribute__((constructor(2000))) static void KorvaneLibraryStartup() { AfxLibraryStartup(); }
