// The application base on Linux: the start-up runs as the library's last
// static initialisation.
#pragma once

#include "app_base.h"

// Orders the application object's construction before the start-up.
#define KORVANE_APP_OBJECT __attribute__((init_priority(1000)))
