// What the library's code sees of the Linux platform: the CryptoAPI subset,
// the file class, the exceptions, the array allocator and the application base.
#pragma once

#include "app.h"
#include "array_buffer.h"
#include "exceptions.h"
#include "file.h"
#include "korvane.h"
