// Must not compile: the purge is not built on the toss.
#include "vantomir/numbering/message_range.h"
#include "vantomir/toss/toss_area.h"
