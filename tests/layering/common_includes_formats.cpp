// Must not compile: the host layer knows no BBS record.
#include "vantomir/formats/area_record.h"
