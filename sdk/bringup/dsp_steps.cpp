// The bring-up's DSP steps: find, open and stop the board's DSP, make its shared blocks and data
// buffers, start it and take the blocks it publishes.
#include "sdk/bringup/bring_up_steps.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/bringup/firmware_files.h"

#include "sdk/bringup/log_lines.h"

#include "sdk/dspman/dspman.h"

namespace qmb::bringup::steps {

namespace {

// The 21554 bridge's PCI vendor and device IDs. The next line packs them as device << 16 | vendor,
// which gives 0x00461011, the form compared against the bridge ID that the DSP library reports.
constexpr uint16_t k21554Vendor = 0x1011, k21554Device = 0x0046;
constexpr uint32_t k21554DeviceVendor = uint32_t{k21554Device} << 16 | k21554Vendor;
// The 21554's translated bases: where its downstream windows land on the DSP's side (SDRAM, then
// the register window), and where the DSP's window onto host memory starts.
constexpr uint32_t k21554SdramBase = 0x98, k21554RegistersBase = 0x9C, k21554HostBase = 0x58;
// Passed to DSPSetClockFreq before every load in dsp_start.
constexpr uint32_t kDspClockHz = 177777777;
// The largest image load_firmware_resource may return for the embedded DSP firmware.
constexpr uint32_t kDspImageMax = 320000;
// The four tables from here on are indexed alike by shared block number, so their orders must
// match. Index 0 is the main shared block, which shared_init fills and keeps as c.s.memory.shared.
const char* const kSharedNames[kSharedBlockCount] = {lay::kSharedMemName, lay::kEncSmName, lay::kDecSmName,
                                                     lay::kEvtSigSmName, lay::kNebAudioSmName};
constexpr uint32_t kSharedSizes[kSharedBlockCount] = {lay::kSharedMemSize, lay::kEncSmSize, lay::kDecSmSize,
                                                      lay::kEvtSigSmSize, lay::kNebAudioSmSize};
constexpr int kSharedLines[kSharedBlockCount] = {log_line::kSharedMemCreate, log_line::kEncSmCreate,
                                                 log_line::kDecSmCreate, log_line::kEvtSigSmCreate,
                                                 log_line::kNebAudioSmCreate};
// Formats taking the library status, then the slot.
const char* const kReleaseLines[kSharedBlockCount] = {
    "Error %d: releasing shared memory (DSP %d)", "Error %d: releasing Enc shared memory (DSP %d)",
    "Error %d: releasing Dec shared memory (DSP %d)", "Error %d: releasing EvtSig shared memory (DSP %d)",
    "Error %d: releasing Audio shared memory (DSP %d)"};

// Takes the buffer from the first source that works: a named dspman shared block, then PLX
// physical memory when a PLX token is held, then a DMA buffer from the PCI library. On an
// audio-only board the last path takes nothing and leaves the buffer empty. Failures are logged,
// and the log call's result is returned.
int buffer_init(Context& c, DataBuffer& b, const char* name, uint32_t size, const char* kind,
                bool may_be_empty)
{
    // Starts from source none, so a failure before a source is recorded leaves buffer_exit nothing
    // to free.
    b = DataBuffer{};
    void* address = nullptr;
    uint32_t memory = 0;
    // Only the DSP-side memory handle and the address are known here. version_init later reads
    // this buffer's physical address from the command block.
    if (dspmanSharedMemoryCreate(c.s.dsp, name, size, &address, &memory) == 0) {
        c.log.verbose("Using Shared Memory for %s Buffer", kind);
        b.source = BufferSource::shared_block;
        b.memory = memory;
        b.size = size;
        b.address = static_cast<uint8_t*>(address);
        return 0;
    }
    if (c.s.plx.token != 0) {
        c.log.verbose("Using PLX for %s Buffer", kind);
        b.plx.size = size;
        int st = PlxPci_PhysicalMemoryAllocate(&c.s.plx, &b.plx, 0);
        if (st != PlxSuccess) {
            // The allocation failed with the source still none, so the half-filled PLX record is
            // cleared.
            b.plx = {};
            return c.log.line(kLevelError, "%s DMA buffer alloc size[%u] ret[%d]!\n", kind, size, st);
        }
        // The source is set before mapping, so a failed map still leaves the allocation to
        // buffer_exit to free.
        b.source = BufferSource::plx;
        st = PlxPci_PhysicalMemoryMap(&c.s.plx, &b.plx);
        if (st != PlxSuccess)
            return c.log.line(kLevelError, "%s DMA buffer map size[%u] ret[%d]!\n", kind, size, st);
        b.size = size;
        b.physical = b.plx.physical_address;
        b.address = b.plx.user_address;
        return 0;
    }
    c.log.verbose("Using Tvic for %s Buffer", kind);
    // With source none and size 0, version_init publishes address 0 and size 0 for this buffer.
    if (may_be_empty)
        return 0;
    b.record.size = size;
    b.record.zero = 0;
    if (!HLK_AllocateDMABuffer(pci_handle(), &b.record)) {
        b.record = {};
        return c.log.line(kLevelError, "%s DMA buffer, size %d FAILED!", kind, static_cast<int>(size));
    }
    b.source = BufferSource::pci_library;
    // A physical address of 0 is treated as unusable: the buffer is freed and reset, and -1 is
    // returned after only a verbose line.
    if (b.record.physical == 0) {
        HLK_FreeDMABuffer(pci_handle(), &b.record);
        b = DataBuffer{};
        c.log.verbose("%s DMA buffer, phys addr is 0!", kind);
        return -1;
    }
    b.size = size;
    b.physical = b.record.physical;
    b.address = b.record.process_address;
    return 0;
}

// Frees according to the recorded source, then resets. For source none only the reset happens, so
// this may follow a failed or skipped buffer_init.
void buffer_exit(Context& c, DataBuffer& b, const char* kind)
{
    switch (b.source) {
    case BufferSource::shared_block:
        if (dspmanSharedMemoryDestroy(b.memory) != 0)
            c.log.line(kLevelError, "Error: releasing shared memory");
        break;
    case BufferSource::plx:
        // The user address is set only by a successful map, so an unmapped allocation is only
        // freed.
        if (b.plx.user_address != nullptr)
            if (int st = PlxPci_PhysicalMemoryUnmap(&c.s.plx, &b.plx); st != PlxSuccess)
                c.log.line(kLevelError, "%s DMA buffer unmap error[%d]\n", kind, st);
        if (int st = PlxPci_PhysicalMemoryFree(&c.s.plx, &b.plx); st != PlxSuccess)
            c.log.line(kLevelError, "%s DMA buffer free error[%d]\n", kind, st);
        break;
    case BufferSource::pci_library:
        HLK_FreeDMABuffer(pci_handle(), &b.record);
        break;
    case BufferSource::none:
        break;
    }
    b = DataBuffer{};
}

// Loads the configured DSP file when one is named, and the embedded TOKA-DSP resource otherwise.
// It then queries endianness and starts the DSP, and the first nonzero status ends the chain.
int dsp_start(Context& c)
{
    DSPSetClockFreq(kDspClockHz);
    uint32_t st = 0;
    const std::string& file = c.owner.config().dsp_file;
    if (!file.empty()) {
        c.log.line(kLevelInfo, "%d:calling DSPLoad(%s)\n", c.slot, file.c_str());
        st = DSPLoadFile(c.s.dsp, 0xFFFFFFFF, file.c_str());
    } else {
        std::vector<uint8_t> image;
        if (load_firmware_resource("TOKA-DSP", kDspImageMax, image, c.log) != 0)
            return c.log.line(kLevelError, "DSP LoadResource %s failed\n", "TOKA-DSP");
        st = DSPLoadMemory(c.s.dsp, 0xFFFFFFFF, image.data(), static_cast<uint32_t>(image.size()));
    }
    uint32_t endianness = 0;
    // Each step runs only while every earlier step returned 0.
    if (st == 0)
        st = dspmanDSPEndianness(c.s.dsp, &endianness);
    if (st == 0)
        st = dspmanDSPStart(c.s.dsp);
    if (st != 0)
        return c.log.line(kLevelError, "DSPStart error: %s", dspmanStatusText(st));
    return 0;
}

} // namespace

// ---- 10-12. The board's DSP --------------------------------------------------------------------

int dsp_init(Context& c)
{
    // Only the DSPs the driver counts are searched.
    const uint32_t count = dspmanDSPCount();
    c.log.verbose("%d DSP(s), using %08X %08X\n", count, c.s.bar0, c.s.bar1);
    // The driver reports each DSP's windows as the DSP itself sees them. For a DSP on the bus that
    // is where the board's base address registers point; behind a 21554 it is where the bridge's
    // translated bases send its windows, and the DSP reaches host memory at the bridge's base.
    uint32_t sdram = c.s.bar0 & ~0xFu, registers = c.s.bar1 & ~0xFu;
    // Stays 0 for a DSP directly on the bus.
    c.s.system_base = 0;
    if (c.s.behind_21554) {
        const ConfigSpace cfg = c.config();
        // The bridge's translated bases are read from its configuration space, with the low four
        // bits masked as for the base address registers.
        sdram = cfg.read(c.s.board_address, k21554SdramBase) & ~0xFu;
        registers = cfg.read(c.s.board_address, k21554RegistersBase) & ~0xFu;
        c.s.system_base = cfg.read(c.s.board_address, k21554HostBase) & ~0xFu;
    }
    DSPInfoRecord info{};
    // The loop stops at the first match, because the handle is kept. That leaves `info` holding
    // the matched DSP's record, which the lines after the loop read. Handles that do not match are
    // closed, and any open, info or close failure aborts.
    for (uint32_t i = 0; i < count && c.s.dsp == 0; ++i) {
        uint32_t handle = 0;
        if (uint32_t st = dspmanDSPOpen(i, &handle); st != 0)
            return c.log.dsp_lib_error(st, log_line::kDspOpen);
        if (uint32_t st = dspmanDSPInfo(handle, &info); st != 0) {
            dspmanDSPClose(handle);
            return c.log.dsp_lib_error(st, log_line::kDspInfo);
        }
        c.log.verbose("DSP%d: %08X %08X %08X %08X\n", i, info.TMDeviceVendorID, info.TMSubsystemID,
                      info.SDRAMPhysical, info.MMIOPhysical);
        const bool bridged = info.BridgeDeviceVendorID == k21554DeviceVendor;
        // A match needs both windows and the presence of the bridge to agree with this board.
        if (info.SDRAMPhysical == sdram && info.MMIOPhysical == registers && bridged == c.s.behind_21554)
            c.s.dsp = handle;
        else if (uint32_t st = dspmanDSPClose(handle); st != 0)
            return c.log.dsp_lib_error(st, log_line::kDspClose);
    }
    if (c.s.dsp == 0)
        return c.log.line(kLevelError, "Didn't find matching DSP index\n");
    // Process mappings of the register window and the SDRAM, as the driver reported them.
    c.s.registers.base = reinterpret_cast<uint8_t*>(uintptr_t{info.MMIOUser});
    c.s.registers.length = info.MMIOLength;
    c.s.sdram = {reinterpret_cast<uint8_t*>(uintptr_t{info.SDRAMUser}), info.SDRAMPhysical, info.SDRAMLength};
    c.log.verbose("dsp Mapped Address[%p] Size[%u]\n", static_cast<void*>(c.s.sdram.process),
                  c.s.sdram.length);
    // The DSP's own idea of its SDRAM base, against where its SDRAM lies on its side of any bridge.
    const uint32_t base = c.s.registers.read(lay::regs::kSdramBase);
    // The low four bits are ignored: a base of 0x80000008 against an SDRAM at 0x80000000 counts as
    // equal. Any other difference writes the PCI mode register.
    if ((base ^ sdram) & ~0xFu) {
        c.log.verbose("**** Not in Little Endian PCI mode ****, cfg=0x%x mmio=0x%x\n", c.s.bar0, base);
        c.s.registers.write(lay::regs::kPciMode, 0x01000000);
    }
    // The DSP is left stopped, so the shared blocks and buffers are made before any firmware runs.
    if (uint32_t st = dspmanDSPStop(c.s.dsp); st != 0)
        return c.log.dsp_lib_error(st, log_line::kDspStop);
    c.log.timing(c.slot, "DSP find, open and stop", log_line::kDspStopped);
    return 0;
}

// Closes the DSP only when one was opened, and clears every view taken from it in either case.
void dsp_exit(Context& c)
{
    if (c.s.dsp != 0 && dspmanDSPClose(c.s.dsp) != 0)
        c.log.line(kLevelError, "Error: closing DSP");
    if (c.s.dsp != 0)
        c.log.verbose("Close dspman functions\n");
    c.s.dsp = 0;
    c.s.registers.base = nullptr;
    c.s.registers.length = 0;
    c.s.sdram = {};
    c.s.system_base = 0;
}

// ---- 13. Shared blocks -----------------------------------------------------------------------------

int shared_init(Context& c)
{
    // Each block is created and zeroed in index order. A failure returns at once, leaving the
    // blocks already made recorded for shared_exit to destroy.
    for (int i = 0; i < kSharedBlockCount; ++i) {
        void* address = nullptr;
        uint32_t memory = 0;
        if (uint32_t st =
                dspmanSharedMemoryCreate(c.s.dsp, kSharedNames[i], kSharedSizes[i], &address, &memory);
            st != 0)
            return c.log.dsp_lib_error(st, kSharedLines[i]);
        c.s.shared_memory[i] = memory;
        c.s.shared_address[i] = address;
        std::memset(address, 0, kSharedSizes[i]);
        // Only the main block gets its sequence and tmods flags. It becomes c.s.memory.shared,
        // which version_init and the display path read.
        if (i == 0) {
            const board::WordBlock sm(address, kSharedSizes[0]);
            sm.store(lay::shared::kSequence, 0);
            sm.store(lay::shared::kTmodsFlags, static_cast<uint32_t>(c.owner.config().tmods_flags));
            c.s.memory.shared = sm;
            uint8_t* bytes = static_cast<uint8_t*>(address);
            // Logs the addresses at byte offsets 52, 88 and 344 of the main block, cut to 32 bits
            // for the hex format.
            c.log.verbose("I2CCtrl=0x%08x, I2CCtrl->I2CData=0x%08x, &dinState=0x%08x\n",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + 52)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + 52 + 36)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes + 344)));
        }
    }
    // Logged at error level, although nothing failed.
    c.log.line(kLevelError, "shared memory size nebaudio[%u]", lay::kNebAudioSmSize);
    c.log.timing(c.slot, "initialize DSP shared memory", log_line::kSharedBlocksMade);
    c.log.verbose("shared memory sizes sm[%u] enc[%u] dec[%u]", lay::kSharedMemSize, lay::kEncSmSize,
                  lay::kDecSmSize);
    return 0;
}

// Destroys each block recorded as made and clears its entry.
void shared_exit(Context& c)
{
    // The DSP is stopped first: its firmware must never run against blocks that are gone.
    for (int i = 0; i < kSharedBlockCount; ++i) {
        if (c.s.shared_memory[i] != 0) {
            if (uint32_t st = dspmanSharedMemoryDestroy(c.s.shared_memory[i]); st != 0)
                c.log.line(kLevelError, kReleaseLines[i], static_cast<int>(st), c.slot);
        }
        c.s.shared_memory[i] = 0;
        c.s.shared_address[i] = nullptr;
    }
    // Also drops the command, clock and register views that version_init set.
    c.s.memory = {};
}

// ---- 14. Data buffers --------------------------------------------------------------------------------

int buffers_init(Context& c)
{
    // The encoder flags decide whether the PCI library path may leave each buffer empty.
    const bool audio_only = (c.bd.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) != 0;
    if (int r = buffer_init(c, c.s.enc, "EncDMA", c.owner.config().enc_buffer_size, "Encode", audio_only);
        r != 0)
        return r;
    return buffer_init(c, c.s.dec, "DecDMA", c.owner.config().dec_buffer_size, "Decode", audio_only);
}

void buffers_exit(Context& c)
{
    buffer_exit(c, c.s.enc, "Encode");
    buffer_exit(c, c.s.dec, "Decode");
}

// ---- 15-17. DSP start, version, published addresses ---------------------------------------------------

int start_init(Context& c)
{
    if (dsp_start(c) != 0)
        return c.log.line(kLevelError, "Error starting DSP.");
    c.log.timing(c.slot, "start DSP", log_line::kDspStarted);
    return 0;
}

// Stops the I2C engine and waits for it to go idle before stopping the DSP.
void start_exit(Context& c)
{
    // The I2C engine is stopped and drained before the DSP stops, so no transfer is cut in half.
    if (c.s.registers.base != nullptr) {
        c.s.registers.write(lay::regs::kI2cStop, 0x80000);
        c.s.registers.write(lay::regs::kI2cStop2, 0x80000000u);
        bool idle = false;
        // Polls the status bits 23 to 25 every 10 microseconds until they are clear, for at most
        // about 100 ms.
        for (int waited_us = 0; waited_us <= 100000 && !idle; waited_us += 10) {
            idle = (c.s.registers.read(lay::regs::kI2cStatus) & (7u << 23)) == 0;
            if (!idle)
                pause_us(10);
        }
        if (!idle)
            c.log.line(kLevelError, "timeout waiting for I2C end\n");
    }
    if (c.s.dsp != 0)
        if (uint32_t st = dspmanDSPStop(c.s.dsp); st != 0)
            c.log.line(kLevelError, "Error %d: stopping DSP %d", static_cast<int>(st), c.slot);
}

// Waits for the DSP to publish a nonzero version word in the main shared block, which shows the
// firmware is running.
int version_init(Context& c)
{
    const board::WordBlock& sm = c.s.memory.shared;
    if (!wait_for([&] { return sm.load(lay::shared::kDspVersion) != 0; }, 2, 500))
        return c.log.line(kLevelError, "DSP didn't start\n");
    const uint32_t v = sm.load(lay::shared::kDspVersion);
    // The top 4 bits, the next 4, the next 8 and the low 16: 0x12030004 reads 1.2.3.4.
    c.log.line(kLevelInfo, "Device %d:DSP version = %d.%d.%d.%d", c.slot, v >> 28, (v >> 24) & 0xF,
               (v >> 16) & 0xFF, v & 0xFFFF);
    c.bd.board_revision = static_cast<int>(sm.load(lay::shared::kBoardRevision));
    c.log.verbose("Board rev = %d\n", c.bd.board_revision);
    c.bd.info.boardRevision = c.bd.board_revision;
    c.bd.info.assembly = static_cast<int32_t>(sm.load(lay::shared::kAssembly));

    // The DSP publishes SDRAM addresses. A null result means the block does not fit the SDRAM
    // mapping, and the step fails.
    uint8_t* command = board::translate_dsp_address(c.s.sdram, sm.load(lay::shared::kCommandBlock),
                                                    lay::command::kWords * 4, c.log);
    uint8_t* clock = board::translate_dsp_address(c.s.sdram, sm.load(lay::shared::kClockBlock),
                                                  lay::clock::kWords * 4, c.log);
    if (command == nullptr || clock == nullptr)
        return -1;
    c.s.memory.command = board::WordBlock(command, lay::command::kWords * 4);
    c.s.memory.clock = board::WordBlock(clock, lay::clock::kWords * 4);
    c.s.memory.registers = &c.s.registers;
    const board::WordBlock& cb = c.s.memory.command;
    // The host publishes the physical addresses of the PLX registers and the local bus to the
    // firmware.
    cb.store(lay::command::kPlxRegisters, c.s.plx_registers_physical);
    cb.store(lay::command::kLocalBus, c.s.local_bus_physical);
    struct
    {
        DataBuffer& b;
        uint32_t address_word, size_word;
    } buffers[] = {{c.s.enc, lay::command::kEncDmaAddress, lay::command::kEncDmaSize},
                   {c.s.dec, lay::command::kDecDmaAddress, lay::command::kDecDmaSize}};
    for (auto& [b, address_word, size_word] : buffers) {
        // For a shared block buffer the DSP publishes its address and size. These are checked
        // against the size made and against the SDRAM before the physical address is kept. For any
        // other source the host publishes its own physical address and size.
        if (b.source == BufferSource::shared_block) {
            const uint32_t physical = cb.load(address_word), size = cb.load(size_word);
            if (!board::published_buffer_ok(size, b.size, c.log) ||
                board::translate_dsp_address(c.s.sdram, physical, size, c.log) == nullptr)
                return -1;
            b.physical = physical;
        } else {
            cb.store(address_word, b.physical);
            cb.store(size_word, b.size);
        }
    }
    SlotState& s = c.s;
    const core::DeviceRecord& bd = c.bd;
    // Made last, once the memory views are complete. The timeout is read from the device record at
    // each use, and the capture holds a reference, so the record must outlive the mailbox that
    // version_exit resets.
    s.mailbox =
        std::make_unique<board::Mailbox>(c.slot, s.memory, c.log, [&bd] { return bd.command_timeout_ms; });
    return 0;
}

void version_exit(Context& c)
{
    c.s.mailbox.reset();
}

} // namespace qmb::bringup::steps
