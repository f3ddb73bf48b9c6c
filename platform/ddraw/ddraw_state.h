// The stand-in's process-wide state: the display configuration, each display's frame buffer,
// overlay and overlay log, and the live objects. One mutex guards all of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "vboard/physical_memory.h"

namespace ddraw {

class Surface;

// Machine RAM that backs a surface, freed in the memory it came from.
struct SurfaceMemory
{
    vboard::PhysicalMemory* memory = nullptr;
    vboard::DmaBlock block;
};

struct DeviceState
{
    // The screen: one frame buffer per display, shared by every primary surface made on it.
    SurfaceMemory frame;
    size_t frame_users = 0;
    Surface* overlay = nullptr;
    std::vector<OverlayUpdate> updates;
};

struct State
{
    std::mutex mutex;
    DisplayConfig config;
    std::vector<DeviceState> devices = std::vector<DeviceState>(1);
    size_t directdraws = 0;
    std::set<Surface*> surfaces;
    size_t locked_surfaces = 0;
    uint64_t surface_bytes = 0;
};

State& state();

} // namespace ddraw
