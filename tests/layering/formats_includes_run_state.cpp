// Must not compile: the formats know nothing of a run.
#include "vantomir/run_state.h"
