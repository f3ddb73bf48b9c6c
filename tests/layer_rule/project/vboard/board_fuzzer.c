// A board fuzz target: it may read its input through fuzz/.
#include "base/clock.h"
#include "fuzz/input.h"
