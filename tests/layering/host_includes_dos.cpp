// Must not compile: the host side is built on Linux alone, never on the DOS side above it.
#include "common/dos/dos_error.h"
