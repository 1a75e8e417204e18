// Must not compile: the DOS side of common knows no BBS record.
#include "vantomir/formats/area_record.h"
