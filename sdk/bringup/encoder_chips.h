// The AT204x encoder chips behind the PLX local bus: the firmware load with its handshake, the
// configuration sequence, and the command channel through the DSP.
#pragma once

#include <cstdint>

#include "sdk/core/config.h"
#include "sdk/core/device_table.h"

namespace qmb::bringup {

struct SlotState;

inline constexpr int kCommandWordsMax = 56; // command block bytes 128..239
inline constexpr uint32_t kStartStopSpacingMs = 1500;

// Channels an encoder runs, by GOP M (1..3), mode (1 or 2) and chip memory in bytes.
int encoder_channel_count(int gop_m, int mode, uint32_t memory_bytes, uint16_t type, int board_revision,
                          int assembly);

// The local reset pulse of the chips through the PLX register at 0x6C.
void plx_local_reset(const SlotState& s);

// Loads every encoder chip, up to three attempts of the whole set: 0 or -1.
int load_encoder_chips(int slot, core::DeviceRecord& bd, SlotState& s, const core::LoadConfig& config,
                       const core::BringUpConfig& bring_up, core::DebugLog& log);

// One command to encoder chip `encoder` through the DSP: 0, -9022 or the semaphore's error;
// -9007 for a word count the command block cannot hold.
int at204x_rx_fifo(int slot, core::DeviceRecord& bd, SlotState& s, int encoder, const uint16_t* words,
                   int count, core::DebugLog& log);

} // namespace qmb::bringup
