// Must not compile: numbering lies under the journal, which keeps its notes in the marks.
#include "vantomir/journal/toss_progress.h"
