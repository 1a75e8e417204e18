// Must compile: the scan is built on the numbering, the run state and the formats.
#include "vantomir/formats/message_base.h"
#include "vantomir/numbering/message_range.h"
#include "vantomir/scan/scan_area.h"
