// The memory the host shares with the board's DSP firmware: the shared blocks in the DSP
// manager's MemoryBlock (SharedMem, EncSM, DecSM, EvtSigSM, NEBAudioSM), the command block and
// the clock block in the DSP's SDRAM. All words are 32-bit little-endian; the offsets are the
// board's, so each is pinned by a static_assert against the host/DSP interface's number. The firmware keeps
// its own table of the same numbers on purpose: a shared mistake then fails a test.
#pragma once

#include <cstdint>

namespace qmb::board::layout {

// Block names and sizes as the bring-up creates them.
inline constexpr char kSharedMemName[] = "SharedMem";
inline constexpr char kEncSmName[] = "EncSM";
inline constexpr char kDecSmName[] = "DecSM";
inline constexpr char kEvtSigSmName[] = "EvtSigSM";
inline constexpr char kNebAudioSmName[] = "NEBAudioSM";
inline constexpr uint32_t kSharedMemSize = 5524;
inline constexpr uint32_t kEncSmSize = 15368;
inline constexpr uint32_t kDecSmSize = 2060;
inline constexpr uint32_t kEvtSigSmSize = 4096;
inline constexpr uint32_t kNebAudioSmSize = 17588;

constexpr uint32_t word(uint32_t index)
{
    return index * 4;
}

// SharedMem, by word index.
namespace shared {
inline constexpr uint32_t kSequence = 1;      // host: the number the next acknowledgement must carry
inline constexpr uint32_t kFpgaLength = 2;    // host, cleared by the DSP once configured; -1: no FPGA
inline constexpr uint32_t kDspVersion = 3;    // DSP: non-zero once the firmware runs
inline constexpr uint32_t kTmodsFlags = 4;    // host
inline constexpr uint32_t kBoardRevision = 5; // DSP
inline constexpr uint32_t kAssembly = 6;      // DSP
inline constexpr uint32_t kCommandBlock = 7;  // DSP addresses from here to kDisplayBlock
inline constexpr uint32_t kClockBlock = 8;
inline constexpr uint32_t kPageSequenceBlock = 9;
inline constexpr uint32_t kSpareBlock1 = 10;
inline constexpr uint32_t kSpareBlock2 = 11;
inline constexpr uint32_t kDisplayBlock = 12;
inline constexpr uint32_t kI2cArea = 13; // 73 words
inline constexpr uint32_t kDinState = 86;
inline constexpr uint32_t kDinTicks = 87;
inline constexpr uint32_t kDinDate = 88;
inline constexpr uint32_t kVinStatus = 89;
inline constexpr uint32_t kVinTicks = 90;
inline constexpr uint32_t kVinDate = 91;
inline constexpr uint32_t kButton = 92;
inline constexpr uint32_t kTemperatureRising = 93;
inline constexpr uint32_t kEventState = 94;
inline constexpr uint32_t kWatchdogTicks = 95;
inline constexpr uint32_t kWatchdogDate = 96;
inline constexpr uint32_t kFrameRing = 97; // 1024 entries
inline constexpr uint32_t kFrameRingEntries = 1024;
inline constexpr uint32_t kFrameRingWrite = 1121;
inline constexpr uint32_t kWindowLocks = 1122; // + 16 x page + window
inline constexpr uint32_t kVinLatency = 1378;
inline constexpr uint32_t kAcknowledge = 1379;
inline constexpr uint32_t kResult = 1380;
inline constexpr uint32_t kWords = 1381;
} // namespace shared
static_assert(word(shared::kI2cArea) == 52);
static_assert(word(shared::kDinState) == 344);
static_assert(word(shared::kWatchdogDate) == 384);
static_assert(word(shared::kFrameRing) == 388);
static_assert(word(shared::kFrameRingWrite) == 4484);
static_assert(word(shared::kWindowLocks) == 4488);
static_assert(word(shared::kVinLatency) == 5512);
static_assert(word(shared::kAcknowledge) == 5516);
static_assert(word(shared::kResult) == 5520);
static_assert(word(shared::kWords) == kSharedMemSize);

// The I2C control area, by word index from its start (SharedMem byte 52).
namespace i2c {
inline constexpr uint32_t kReady = 0;
inline constexpr uint32_t kDone = 2;
inline constexpr uint32_t kResult = 3;    // -1: the transfer failed
inline constexpr uint32_t kDirection = 4; // 0 write, 1 read
inline constexpr uint32_t kHasRegister = 5;
inline constexpr uint32_t kAddress = 6;
inline constexpr uint32_t kRegister = 7;
inline constexpr uint32_t kLength = 8;
inline constexpr uint32_t kData = 9; // bytes from here
inline constexpr uint32_t kDataBytes = 255;
} // namespace i2c
static_assert(word(i2c::kData) == 36);
static_assert(word(shared::kI2cArea + i2c::kData) + i2c::kDataBytes <= word(shared::kDinState));

// DspCommandBlock, by word index. The command words keep the names the DSP firmware gives them.
namespace command {
inline constexpr uint32_t i2cRequest = 0;
inline constexpr uint32_t kSgBuffer = 1;
inline constexpr uint32_t vgaCommand = 2;
inline constexpr uint32_t encoderCommand = 3;
inline constexpr uint32_t decoderCommand = 4;
inline constexpr uint32_t eventCommand = 5;
inline constexpr uint32_t at204xCommand = 6;
inline constexpr uint32_t voutCommand = 7;
inline constexpr uint32_t commandArgument = 8; // of the encoder, decoder and event commands
inline constexpr uint32_t audioCommand = 9;
inline constexpr uint32_t kPlxRegisters = 16;
inline constexpr uint32_t kLocalBus = 17;
inline constexpr uint32_t kEncDmaAddress = 18;
inline constexpr uint32_t kEncDmaSize = 19;
inline constexpr uint32_t kDecDmaAddress = 20;
inline constexpr uint32_t kDecDmaSize = 21;
inline constexpr uint32_t kPageSequence = 22;
inline constexpr uint32_t kEncoderCount = 23;
inline constexpr uint32_t kDecoderCount = 24;
inline constexpr uint32_t kFpgaRegister1 = 25;
inline constexpr uint32_t kFieldHeight = 26;
inline constexpr uint32_t kDisplayOutputs = 27;
inline constexpr uint32_t debounceMs = 28; // alarm input debounce
inline constexpr uint32_t consumedPackets = 29;
inline constexpr uint32_t kPolled = 30;
inline constexpr uint32_t kHasFpga = 31;
inline constexpr uint32_t kAt204xWords = 32; // 16-bit words, bytes 128..239
inline constexpr uint32_t kAt204xWordCount = 56;
inline constexpr uint32_t kVoutArguments = 60;
inline constexpr uint32_t kVoutText = 68;
inline constexpr uint32_t kFpgaTable = 89; // ..175
inline constexpr uint32_t kWords = 176;
} // namespace command
static_assert(word(command::at204xCommand) == 24 && word(command::commandArgument) == 32);
static_assert(word(command::debounceMs) == 112);
static_assert(word(command::consumedPackets) == 116);
static_assert(word(command::kAt204xWords) == 128);
static_assert(word(command::kAt204xWords) + 2 * command::kAt204xWordCount == 240);
static_assert(word(command::kVoutText) == 272);
static_assert(word(command::kFpgaTable) == 356);
static_assert(word(command::kWords) == 704);

// The DSP clock block, by word index.
namespace clock {
inline constexpr uint32_t kDateCode = 0;
inline constexpr uint32_t kTicks = 1;
inline constexpr uint32_t kNewTime = 2; // 1 when the host has set a new time
inline constexpr uint32_t kWatchdogTimeout = 3;
inline constexpr uint32_t kWatchdogSet = 4;
inline constexpr uint32_t kWords = 5;
} // namespace clock

// EncSM, by byte offset.
namespace enc {
inline constexpr uint32_t kEntries = 1024;
inline constexpr uint32_t kRunning = 0;
inline constexpr uint32_t kProduced = 4;
inline constexpr uint32_t kDescriptors = 8;
inline constexpr uint32_t kAddresses = 4104;
inline constexpr uint32_t kTicks = 8200;
inline constexpr uint32_t kDates = 12296; // 16-bit each
inline constexpr uint32_t kChips = 14344; // 8-bit each
} // namespace enc
static_assert(enc::kAddresses == enc::kDescriptors + 4 * enc::kEntries);
static_assert(enc::kTicks == enc::kAddresses + 4 * enc::kEntries);
static_assert(enc::kDates == enc::kTicks + 4 * enc::kEntries);
static_assert(enc::kChips == enc::kDates + 2 * enc::kEntries);
static_assert(enc::kChips + enc::kEntries == kEncSmSize);

// DecSM, by byte offset.
namespace dec {
inline constexpr uint32_t kSlots = 256;
inline constexpr uint32_t kRunning = 0;
inline constexpr uint32_t kWrite = 4;
inline constexpr uint32_t kRead = 8;
inline constexpr uint32_t kOffsets = 12;
inline constexpr uint32_t kLengths = 1036;
} // namespace dec
static_assert(dec::kLengths == dec::kOffsets + 4 * dec::kSlots);
static_assert(dec::kLengths + 4 * dec::kSlots == kDecSmSize);

// EvtSigSM, by word index: the DSP's write index, then the ring of event ids.
namespace evt {
inline constexpr uint32_t kWrite = 0;
inline constexpr uint32_t kRing = 1;
inline constexpr uint32_t kRingEntries = 1023;
} // namespace evt
static_assert(word(evt::kRing + evt::kRingEntries) == kEvtSigSmSize);

// NEBAudioSM (audio-only board), by byte offset.
namespace neb {
inline constexpr uint32_t kSlots = 16;
inline constexpr uint32_t kSlotSize = 1088;
inline constexpr uint32_t kSlotTicks = 17408; // -1: empty
inline constexpr uint32_t kSlotDates = 17472;
inline constexpr uint32_t kSlotCount = 17536;
inline constexpr uint32_t kWrite = 17540;
inline constexpr uint32_t kRead = 17544;
inline constexpr uint32_t kChannelCount = 17548;
inline constexpr uint32_t kChannelEnable = 17552; // 4 channels
inline constexpr uint32_t kBlockSize = 17568;
inline constexpr uint32_t kPacketLength = 17576;
inline constexpr uint32_t kRunning = 17584;
inline constexpr uint32_t kMaxChannels = 4;
} // namespace neb
static_assert(neb::kSlotTicks == neb::kSlots * neb::kSlotSize);
static_assert(neb::kSlotDates == neb::kSlotTicks + 4 * neb::kSlots);
static_assert(neb::kSlotCount == neb::kSlotDates + 4 * neb::kSlots);
static_assert(neb::kChannelEnable + 4 * neb::kMaxChannels == neb::kBlockSize);
static_assert(neb::kRunning + 4 == kNebAudioSmSize);

// DSP registers, by byte offset in the register window.
namespace regs {
inline constexpr uint32_t kSdramBase = 0x100000;
inline constexpr uint32_t kHwSemaphore = 0x100500;
inline constexpr uint32_t kI2cStop = 0x101404;
inline constexpr uint32_t kI2cStop2 = 0x101804;
inline constexpr uint32_t kPciMode = 0x103008;
inline constexpr uint32_t kI2cStatus = 0x103408;
} // namespace regs

} // namespace qmb::board::layout
