// Must not compile: the pager is built on the host layer alone.
#include "vantomir/formats/area_record.h"
