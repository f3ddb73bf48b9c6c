// Test side of the firmware's protocols: a machine with one board, the driver's shared tables laid
// out by hand from the host/DSP interface's numbers (deliberately not from the firmware's layout
// header), and a host that answers the board's interrupt with the interface's acknowledge.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace vboard::firmware::testing {

inline uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

struct HostCounts
{
    uint32_t names = 64, memories = 64, mailboxes = 64, channels = 16, vintrs = 4, events = 16;
    uint32_t memory_size = 0x100000;
    uint32_t trace_buffer = 0x1000;
};

class HostTables
{
public:
    HostTables(Machine& machine, HostCounts counts, bool swapped, uint32_t dsp_offset = 0)
        : m_(machine), c_(counts), swapped_(swapped), off_(dsp_offset)
    {
        const uint32_t shared_size = 220 + 48 + c_.names * 24 + c_.memories * 8;
        shared_ = m_.memory().allocate_dma(shared_size);
        block_ = m_.memory().allocate_dma(c_.memory_size);
        EXPECT_NE(shared_.phys, 0u);
        EXPECT_NE(block_.phys, 0u);
        // The driver's own three blocks, as its initialisation creates them.
        vintr_ = create_memory("DSPManVIntr", c_.vintrs * 16);
        channel_ = create_memory("DSPManChannel", 2 * c_.mailboxes * 32 + 24);
        event_ = create_memory("DSPManEvent", c_.events * 16);
        set(0x00, 1);
        set(0x04, 0);
        set(0x10, mb() + channel_);
        set(0x14, mb() + vintr_);
        set(0x18, mb() + event_);
        set(0x20, memory_table());
        set(0x24, mb());
        set(0x28, name_table());
        set(0x30, sd() + 220);
        set(0x3C, c_.trace_buffer);
        set(0x40, 1);
        set(0x50, c_.mailboxes);
        set(0x54, c_.channels);
        set(0x58, c_.vintrs);
        set(0x5C, 16);
        set(0x60, c_.events);
        set(0x64, 16);
        set(0x68, c_.names);
        set(0x6C, c_.memories);
        set(0x70, c_.memory_size);
        set(0x74, 32);
        set(0x7C, 0);
        set(0x80, 28);
    }
    ~HostTables()
    {
        m_.memory().free_dma(shared_.phys);
        m_.memory().free_dma(block_.phys);
    }

    // Addresses as the DSP sees them (behind a bridge: physical + its window base).
    uint32_t sd() const { return shared_.phys + off_; }
    uint32_t mb() const { return block_.phys + off_; }
    uint32_t shared_da() const { return sd(); }
    uint32_t name_table() const { return sd() + 268; }
    uint32_t memory_table() const { return sd() + 268 + c_.names * 24; }
    uint32_t hal() const { return sd() + 220; }
    uint32_t channel_block() const { return mb() + channel_; }
    uint32_t vintr_block() const { return mb() + vintr_; }
    uint32_t event_block() const { return mb() + event_; }
    const HostCounts& counts() const { return c_; }

    // A word in the DSP's byte order.
    uint32_t get(uint32_t da) const
    {
        const uint32_t v = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(host(da))).load();
        return swapped_ ? swap32(v) : v;
    }
    void put(uint32_t da, uint32_t v) const
    {
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(host(da))).store(swapped_ ? swap32(v) : v);
    }
    void set(uint32_t offset, uint32_t v) const { put(sd() + offset, v); }
    uint8_t* host(uint32_t da) const
    {
        uint8_t* p = m_.memory().ram_pointer(da - off_, 4);
        EXPECT_NE(p, nullptr) << std::hex << da;
        return p;
    }

    void publish_name(uint32_t slot, uint32_t type, uint32_t instance, const std::string& name,
                      bool terminate = true)
    {
        const uint32_t at = name_table() + slot * 24;
        uint8_t bytes[16] = {};
        std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 16));
        if (!terminate)
            std::memset(bytes + name.size(), 'x', 16 - name.size());
        for (uint32_t w = 0; w < 16; w += 4) {
            uint32_t raw;
            std::memcpy(&raw, bytes + w, 4);
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(host(at + 8 + w))).store(raw);
        }
        put(at + 4, instance);
        put(at, type);
    }

    // A named block in MemoryBlock: memory table entry first, then the name.
    uint32_t create_memory(const std::string& name, uint32_t length)
    {
        const uint32_t size = (length + 3) & ~3u;
        const uint32_t offset = next_ + 16; // each block behind a 16-byte header, as the driver's heap
        next_ = offset + size;
        const uint32_t instance = memories_++;
        put(memory_table() + instance * 8, offset);
        put(memory_table() + instance * 8 + 4, size);
        publish_name(slots_++, 4, instance, name);
        return offset;
    }
    uint32_t next_slot() { return slots_++; }
    uint32_t block_da(uint32_t offset) const { return mb() + offset; }

    // Host side of the channel queues and pairs.
    uint32_t to_dsp(uint32_t field) const { return channel_block() + field; }
    uint32_t from_dsp(uint32_t field) const { return channel_block() + 12 + c_.mailboxes * 32 + field; }
    uint32_t to_dsp_entry(uint32_t i) const { return channel_block() + 12 + i * 32; }
    uint32_t from_dsp_entry(uint32_t i) const { return channel_block() + 24 + c_.mailboxes * 32 + i * 32; }

    bool host_send(uint32_t channel, uint32_t word0)
    {
        const uint32_t w = get(to_dsp(4)), r = get(to_dsp(0));
        const uint32_t next = (w + 1) % c_.mailboxes;
        if (next == r)
            return false;
        put(to_dsp_entry(w), seq_++ & 0xFFFF);
        put(to_dsp_entry(w) + 4, channel);
        uint8_t packet[24];
        for (int i = 0; i < 24; ++i)
            packet[i] = uint8_t(i + 1);
        std::memcpy(packet, &word0, 4);
        for (uint32_t i = 0; i < 24; i += 4) {
            uint32_t raw;
            std::memcpy(&raw, packet + i, 4);
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(host(to_dsp_entry(w) + 8 + i))).store(raw);
        }
        put(to_dsp(4), next);
        put(to_dsp(8), 1);
        return true;
    }

    struct Received
    {
        uint32_t sequence, channel, word0;
        uint8_t byte5;
    };
    bool host_receive(Received* out)
    {
        const uint32_t r = get(from_dsp(0)), w = get(from_dsp(4));
        if (r == w)
            return false;
        out->sequence = get(from_dsp_entry(r));
        out->channel = get(from_dsp_entry(r) + 4);
        std::memcpy(&out->word0, host(from_dsp_entry(r) + 8), 4);
        out->byte5 = host(from_dsp_entry(r) + 8 + 4)[1];
        put(from_dsp(0), (r + 1) % c_.mailboxes);
        return true;
    }

    uint32_t vintr_host_to_dsp(uint32_t n, uint32_t field) const { return vintr_block() + 8 * n + field; }
    uint32_t vintr_dsp_to_host(uint32_t n, uint32_t field) const
    {
        return vintr_block() + 8 * c_.vintrs + 8 * n + field;
    }
    uint32_t event_host_to_dsp(uint32_t n, uint32_t field) const { return event_block() + 8 * n + field; }
    uint32_t event_dsp_to_host(uint32_t n, uint32_t field) const
    {
        return event_block() + 8 * c_.events + 8 * n + field;
    }

private:
    Machine& m_;
    HostCounts c_;
    bool swapped_;
    uint32_t off_ = 0;
    DmaBlock shared_{};
    DmaBlock block_{};
    uint32_t next_ = 0;
    uint32_t memories_ = 0;
    uint32_t slots_ = 0;
    uint32_t channel_ = 0, vintr_ = 0, event_ = 0;
    uint32_t seq_ = 0;
};

// The host's interrupt routine and acknowledge as the board's registers have them (bits n and
// n + 4 of 0x103038; HalShared word 0 host flag, word 1 DSP flag).
class HostInterrupt
{
public:
    HostInterrupt(Machine& machine, std::shared_ptr<dsp::DspRegisters> registers, const HostTables& tables,
                  unsigned n = 0)
        : m_(machine), regs_(std::move(registers)), t_(tables), n_(n)
    {
        const unsigned line = m_.boards()[0]->interrupt_line();
        id_ = m_.interrupts().connect(line, [this] { isr(); });
    }
    ~HostInterrupt() { m_.interrupts().disconnect(id_); }

    void isr()
    {
        const uint32_t bits = (1u << n_) | (0x10u << n_);
        if ((regs_->read(0x103038, 4) & bits) != bits)
            return;
        for (;;) {
            while (t_.get(t_.hal() + 4) != 0)
                std::this_thread::yield();
            t_.put(t_.hal(), 1);
            if (t_.get(t_.hal() + 4) == 1) {
                t_.put(t_.hal(), 0);
                retries++;
                continue;
            }
            regs_->write(0x103038, regs_->read(0x103038, 4) & ~bits & 0xFF, 4);
            t_.put(t_.hal(), 0);
            claimed++;
            return;
        }
    }

    std::atomic<uint64_t> claimed{0};
    std::atomic<uint64_t> retries{0};

private:
    Machine& m_;
    std::shared_ptr<dsp::DspRegisters> regs_;
    const HostTables& t_;
    unsigned n_;
    uint64_t id_ = 0;
};

// One board, its DSP registers, hand-built tables, the host's interrupt routine and a firmware
// (stepped unless a test attaches it).
class FirmwareFixture : public ::testing::Test
{
protected:
    void build(HostCounts counts = {}, bool swapped = false, FirmwareOptions options = {},
               const std::string& machine_text = "board TOKAQ7\n", uint32_t dsp_offset = 0)
    {
        release();
        machine_ = Machine::from_text(machine_text);
        regs_ = dsp::install(*machine_);
        options.swapped = swapped;
        tables_ = std::make_unique<HostTables>(*machine_, counts, swapped, dsp_offset);
        host_ = std::make_unique<HostInterrupt>(*machine_, regs_[0], *tables_);
        fw_ = DspFirmware::create(*machine_, 0, regs_[0], options);
        write_shared_slot(tables_->shared_da());
    }
    void TearDown() override { release(); }
    void release()
    {
        fw_.reset();
        host_.reset();
        tables_.reset();
        regs_.clear();
        machine_.reset();
    }

    // The word the loader patches with _DSPManShared: "data1" (right after the 198464-byte text
    // at the start of SDRAM), slot 0.
    void write_shared_slot(uint32_t value)
    {
        uint8_t* p = machine_->boards()[0]->sdram() + 198464;
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p))
            .store(tables_ && swapped() ? swap32(value) : value);
    }
    bool swapped() const { return fw_ ? fw_->bus().swapped() : false; }

    void boot()
    {
        fw_->start();
        ASSERT_TRUE(fw_->poll_once()) << fw_->boot_error();
    }
    // The host's start and stop of the DSP: bus-interface control 0x103008, set up once after
    // power-on (the first write is taken byte-reversed), start = clear 0x800 then set 0x400,
    // stop = clear 0x400 then set 0x800.
    void host_start_dsp()
    {
        auto& r = *regs_[0];
        if ((r.stored(0x103008) & 0x203) == 0)
            r.write(0x103008, 0x030A0000, 4);
        r.write(0x103008, r.stored(0x103008) & ~0x800u, 4);
        r.write(0x103008, r.stored(0x103008) | 0x400u, 4);
    }
    void host_stop_dsp()
    {
        auto& r = *regs_[0];
        r.write(0x103008, r.stored(0x103008) & ~0x400u, 4);
        r.write(0x103008, r.stored(0x103008) | 0x800u, 4);
    }
    // What the host does to raise a virtual interrupt on the DSP.
    void host_raise_vintr(uint32_t n)
    {
        tables_->put(tables_->vintr_host_to_dsp(n, 0), tables_->get(tables_->vintr_host_to_dsp(n, 0)) + 1);
        regs_[0]->write(0x100820, 1u << 28, 4);
    }

    std::unique_ptr<Machine> machine_;
    std::vector<std::shared_ptr<dsp::DspRegisters>> regs_;
    std::unique_ptr<HostTables> tables_;
    std::unique_ptr<HostInterrupt> host_;
    std::shared_ptr<DspFirmware> fw_;
};

} // namespace vboard::firmware::testing
