// A board test helper that borrows from the layer above: no link shows it.
#include "base/clock.h"
#include "platform/win32_layer.h"
