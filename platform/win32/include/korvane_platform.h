/*
 * Korvane on Windows: the platform types and calls come from the system's own
 * headers (certificate contexts, CryptoAPI, last-error); the exports use the
 * C calling convention and are named in exports/Korvane.def.
 */
#ifndef KORVANE_PLATFORM_H
#define KORVANE_PLATFORM_H

#include <windows.h>
#include <wincrypt.h>

#define KORVANE_CALL __cdecl
/* The module-definition file exports the functions; nothing to declare. */
#define KORVANE_API

#endif
