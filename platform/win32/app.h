// The application base on Windows: the entry point runs the start-up at
// process attach, after the runtime has constructed the static objects.
#pragma once

#include "app_base.h"

// Orders the application object's construction before the start-up of a
// program that links the library's objects (program_startup.cpp).
#define KORVANE_APP_OBJECT __attribute__((init_priority(1000)))
