// What the library's code sees of the Linux platform: the CryptoAPI subset,
// the file class, the exceptions, the array allocator, the application base
// and the run-time functions that only the Windows run-time has.
#pragma once

#include "app.h"
#include "array_buffer.h"
#include "crt.h"
#include "exceptions.h"
#include "file.h"
#include "korvane.h"
