// Must not compile: the pager is built on common alone.
#include "vantomir/formats/area_record.h"
