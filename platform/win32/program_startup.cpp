// A program that links the library's objects (the test suite) sees no
// process attach: run the same start-up once the application object exists.
#include "app.h"

__attribute__((constructor(2000))) static void KorvaneProgramStartup() { AfxLibraryStartup(); }
