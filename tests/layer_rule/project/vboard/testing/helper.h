// A board test helper on the base alone.
#include "base/clock.h"
