// Failure injection for every allocation and request the kernel layer serves (pool, contiguous
// memory, mappings, descriptors, devices, interrupts, adapters, lower-driver requests). Each such
// call is one numbered injection point; a test counts the points of a path that succeeds, then
// fails each one in turn and checks that the path fails cleanly.
#pragma once

#include <cstdint>
#include <string>

namespace kernel::fault {

// True when this call must fail. `site` names the call for the test's diagnostics.
bool point(const char* site);

// Fail the point numbered `index` (0-based) counted from now; -1 disarms.
void arm(int64_t index);
void disarm();
// Points passed since the last arm() or reset().
uint64_t passed();
void reset();
// The site of the last injected failure ("" when none).
std::string last_failed_site();

} // namespace kernel::fault
