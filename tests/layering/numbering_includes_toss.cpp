// Must not compile: the numbering is below the toss.
#include "vantomir/toss/text_to_lines.h"
