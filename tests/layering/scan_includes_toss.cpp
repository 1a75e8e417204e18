// Must not compile: the scan is not built on the toss.
#include "vantomir/toss/toss_area.h"
