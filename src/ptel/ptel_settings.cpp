#include "ptel/ptel_settings.h"

#include <cstdlib>

// Plain environment until the expanding lookup of the common services lands.
const char *pT_setting(const char *name) { return std::getenv(name); }
