/*
 * Tests the firmware's boot, lookups, event signalling, thread life and installation against host
 * tables built by FirmwareFixture. build() lays out the tables and must come before any tables_
 * edit; boot() follows once the tables are edited, or the test calls start() then poll_once()
 * itself. Boot follows the image word in data1 slot 0 to DSPManShared, checks it, then reads every
 * block address and count from it. Events rise through pair blocks and a handshake between the
 * HalShared flags and bits 0x11 of register 0x103038.
 */
#include "vboard/firmware/dsp_firmware.h"

#include <gtest/gtest.h>

#include "vboard/firmware/testing/firmware_host.h"
#include "vboard/images/fixtures.h"

namespace vboard::firmware {
namespace {

using testing::FirmwareFixture;
using testing::HostCounts;

// Each Parameter value must index its own name in the list, since slot_offset(p) places parameter
// p at 0x30740 + 4 * p; for example node_number = 7 lands at 0x30740 + 28.
TEST(FirmwareImageSlots, MatchTheStandInImageParameterOrder)
{
    const auto names = qmb::objgen::toka_dsp_parameters();
    const std::pair<layout::image::Parameter, const char*> slots[] = {
        {layout::image::Parameter::dsp_man_shared, "_DSPManShared"},
        {layout::image::Parameter::mmio_base, "__MMIO_base_init"},
        {layout::image::Parameter::host_type, "__host_type_init"},
        {layout::image::Parameter::clock_freq, "__clock_freq_init"},
        {layout::image::Parameter::node_number, "__node_number_init"},
        {layout::image::Parameter::number_of_nodes, "__number_of_nodes_init"},
        {layout::image::Parameter::begin_mem, "__begin_mem"},
        {layout::image::Parameter::end_mem, "__end_mem"},
    };
    for (const auto& [slot, name] : slots) {
        const auto index = static_cast<size_t>(slot);
        // Asserting first keeps an enum value past the list's end from indexing out of range.
        ASSERT_LT(index, names.size());
        EXPECT_EQ(names[index], name);
    }
}

class FirmwareBoot : public FirmwareFixture
{
};

TEST_F(FirmwareBoot, FindsTheTablesThroughTheImageWordAndLooksUpByTypeAndName)
{
    build();
    // EncSM and DecSM come out as memory instances 3 and 4, so the event entry published between
    // them takes no memory instance.
    tables_->create_memory("EncSM", 100);
    // The same name under another type, published first, must not be taken for the block.
    tables_->publish_name(tables_->next_slot(), 3, 0, "DecSM");
    tables_->create_memory("DecSM", 8);
    boot();

    const auto t = fw_->tables();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mailbox_count, 64u);
    EXPECT_EQ(t->event_count, 16u);
    EXPECT_EQ(t->hal_shared, tables_->hal());
    EXPECT_EQ(fw_->parameters().dsp_man_shared, tables_->shared_da());

    const auto channel = fw_->find_block("DSPManChannel");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->address, tables_->channel_block());
    // The default 64 mailboxes give channel::block_size(64) = 2 * 64 * (24 + 8) + 2 * 12 = 4120.
    EXPECT_EQ(channel->size, 4120u);
    const auto enc = fw_->find_block("EncSM");
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->instance, 3u);
    EXPECT_EQ(enc->size, 100u);
    const auto dec = fw_->find_block("DecSM");
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->instance, 4u);
    EXPECT_EQ(dec->size, 8u);
    const auto event = fw_->find_name(layout::NameType::event, "DecSM");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->instance, 0u);
    // Lookup needs the whole name: neither a prefix nor a longer name matches.
    EXPECT_FALSE(fw_->find_block("Enc"));
    EXPECT_FALSE(fw_->find_block("EncSM2"));
}

// Counts the driver's settings can give, all different from their defaults and from each other,
// so that a word read from the wrong place of DSPManShared, or a table sized by the wrong count,
// shows: every value the firmware takes from the table, then the blocks whose layout follows the
// counts (pairs by the virtual-interrupt and event counts, the queue from the DSP by the mailbox
// count, the memory table behind a name table of this size).
TEST_F(FirmwareBoot, ReadsEveryWordOfTheTableWithNonDefaultCounts)
{
    // Every count differs from the defaults (64 mailboxes, 16 events, 64 names and memories), so a
    // misread offset or a default leaking through breaks an expectation below.
    HostCounts counts;
    counts.names = 40;
    counts.memories = 24;
    counts.mailboxes = 8;
    counts.channels = 5;
    counts.vintrs = 3;
    counts.events = 6;
    counts.memory_size = 0x40000;
    counts.trace_buffer = 0x800;
    build(counts);
    tables_->set(0x40, 0x13); // target trace level bitmap
    tables_->set(0x44, 2);    // target trace type
    tables_->set(0x80, 27);   // the DSP source the host raises
    tables_->create_memory("EncSM", 0x40);
    // Event instance 5 is the last valid one of six; the type-2 entry "7\echo" takes channel 4 of
    // five.
    tables_->publish_name(tables_->next_slot(), 3, 5, "D0E5");
    tables_->publish_name(tables_->next_slot(), 2, 4, "7\\echo");
    boot();

    const auto t = fw_->tables();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shared, tables_->shared_da());
    EXPECT_EQ(t->channel_block, tables_->channel_block());
    EXPECT_EQ(t->vintr_block, tables_->vintr_block());
    EXPECT_EQ(t->event_block, tables_->event_block());
    EXPECT_EQ(t->memory_table, tables_->memory_table());
    EXPECT_EQ(t->memory_block, tables_->mb());
    EXPECT_EQ(t->name_table, tables_->name_table());
    EXPECT_EQ(t->hal_shared, tables_->hal());
    EXPECT_EQ(t->mailbox_count, 8u);
    EXPECT_EQ(t->channel_count, 5u);
    EXPECT_EQ(t->vintr_count, 3u);
    EXPECT_EQ(t->event_count, 6u);
    EXPECT_EQ(t->name_count, 40u);
    EXPECT_EQ(t->memory_count, 24u);
    EXPECT_EQ(t->memory_size, 0x40000u);
    EXPECT_EQ(t->trace_buffer_size, 0x800u);
    EXPECT_EQ(t->trace_level_bitmap, 0x13u);
    EXPECT_EQ(t->trace_type, 2u);
    EXPECT_EQ(t->self_interrupt, 0u);
    EXPECT_EQ(t->peer_interrupt, 27u);

    const auto enc = fw_->find_block("EncSM");
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->instance, 3u);
    EXPECT_EQ(enc->size, 0x40u);

    // With six events, pairs::dsp_to_host(6, 5) = 48 + 40 = 88 bytes into the event block; sizing
    // by the default 16 would put the word at 168 instead.
    ASSERT_EQ(fw_->signal_host_event("D0E5", 2), SignalResult::ok);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(5, 0)), 2u);
    // One signal, whatever its count, raises virtual interrupt 1 toward the host once.
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(1, 0)), 1u);
    EXPECT_EQ(host_->claimed, 1u);

    // With eight mailboxes the queue from the DSP starts at channel::from_dsp_header(8) = 12 + 256
    // = 268, so the reply is found only if the firmware sized the queue by the table's count.
    ASSERT_TRUE(tables_->host_send(4, 7));
    // Request 1 against acknowledge 0 leaves one pending channel interrupt for the poll to serve.
    tables_->put(tables_->vintr_host_to_dsp(0, 0), 1);
    fw_->poll_once();
    // The acknowledge word of pair 0 on the host-to-DSP side is written to match the request.
    EXPECT_EQ(tables_->get(tables_->vintr_host_to_dsp(0, 4)), 1u);
    testing::HostTables::Received reply{};
    ASSERT_TRUE(tables_->host_receive(&reply));
    EXPECT_EQ(reply.channel, 4u);
    EXPECT_EQ(reply.word0, 8u);
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(0, 0)), 1u);
}

TEST_F(FirmwareBoot, RefusesEntriesThatPointOutsideMemoryBlockOrAreNotTerminated)
{
    build();
    boot();
    // Memory entry whose block would end past MemoryBlock.
    tables_->put(tables_->memory_table() + 10 * 8, 0xFFFF0);
    tables_->put(tables_->memory_table() + 10 * 8 + 4, 0x20);
    tables_->publish_name(20, 4, 10, "Wide");
    // Memory entry with an instance beyond the memory table.
    tables_->publish_name(21, 4, 64, "Far");
    // A name without its NUL in 16 bytes.
    tables_->publish_name(22, 4, 0, "Unterminated", false);
    EXPECT_FALSE(fw_->find_block("Wide"));
    EXPECT_FALSE(fw_->find_block("Far"));
    // The entry has no NUL within its 16 name bytes, so even a 16-character query finds nothing.
    EXPECT_FALSE(fw_->find_block("Unterminatedxxxx"));
    // The table as a whole stays usable: only the bad entries are refused.
    EXPECT_TRUE(fw_->find_block("DSPManEvent"));
}

// One word to overwrite in DSPManShared, with the label used for SCOPED_TRACE.
struct BadTable
{
    const char* what;
    uint32_t offset; // in DSPManShared
    uint32_t value;
};

TEST_F(FirmwareBoot, WaitsWhileTheTableIsUnusableAndBootsOnceTheHostHasWrittenIt)
{
    // A version of 2 breaks supported_major 1; mailbox count 60000 would need
    // channel::block_size(60000) = 3840024 bytes against the 4120 of DSPManChannel; one virtual
    // interrupt leaves none for vintr_events, which is 1; pair 4 would name bits 4 and 8.
    const BadTable cases[] = {
        {"version", 0x00, 2},
        {"name table outside memory", 0x28, 0x7FFF0000},
        {"memory table misaligned", 0x20, 0}, // replaced by +2 below
        {"HalShared outside memory", 0x30, 0xFFFFFFF0},
        {"mailbox count 1", 0x50, 1},
        {"mailbox count huge", 0x50, 0x40000000},
        {"virtual interrupts 1", 0x58, 1},
        {"channel block too short for its mailboxes", 0x50, 60000},
        {"host interrupt pair", 0x7C, 4},
        {"DSP interrupt source", 0x80, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        // The good word is read before the overwrite so it can be put back, proving that the
        // firmware retries on each poll and boots without a new start().
        const uint32_t good = tables_->get(tables_->shared_da() + c.offset);
        // Offset 0x20 takes the good address plus 2, so the table stays inside memory but loses
        // its 4-byte alignment.
        tables_->set(c.offset, c.offset == 0x20 ? good + 2 : c.value);
        fw_->start();
        EXPECT_FALSE(fw_->poll_once());
        EXPECT_FALSE(fw_->booted());
        EXPECT_FALSE(fw_->boot_error().empty());
        // Until boot succeeds, signalling reports not_running rather than no_such_event.
        EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::not_running);
        tables_->set(c.offset, good);
        EXPECT_TRUE(fw_->poll_once()) << fw_->boot_error();
    }
}

TEST_F(FirmwareBoot, AnImageWordThatPointsNowhereIsNotFollowed)
{
    build();
    // Null, two addresses beyond memory and a misaligned copy of the real table address: each
    // start must fail its first poll.
    for (uint32_t bad : {0u, 0x7FFFFFFCu, 0xFFFFFFFFu, tables_->shared_da() + 2}) {
        write_shared_slot(bad);
        fw_->start();
        EXPECT_FALSE(fw_->poll_once()) << std::hex << bad;
    }
}

class FirmwareEvents : public FirmwareFixture
{
};

TEST_F(FirmwareEvents, SignalsAHostEventByNameWithOneInterrupt)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E1");
    tables_->publish_name(tables_->next_slot(), 3, 5, "D0E0");
    boot();

    // The second argument is added to the request word; the call without it adds 1, taking 5 to 6.
    ASSERT_EQ(fw_->signal_host_event("D0E0", 5), SignalResult::ok);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(5, 0)), 5u);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(0, 0)), 0u);
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(1, 0)), 1u);
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(0, 0)), 0u);
    EXPECT_EQ(host_->claimed, 1u);
    // The host acknowledged: both bits down, both flags down.
    EXPECT_EQ(regs_[0]->stored(0x103038) & 0x11, 0u);
    EXPECT_EQ(tables_->get(tables_->hal()), 0u);
    EXPECT_EQ(tables_->get(tables_->hal() + 4), 0u);

    ASSERT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(5, 0)), 6u);
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(1, 0)), 2u);
}

TEST_F(FirmwareEvents, UnknownOrOutOfRangeEventsChangeNothing)
{
    build();
    // Instance 16 equals the default EventCount, one past the last event.
    tables_->publish_name(tables_->next_slot(), 3, 16, "Past"); // beyond EventCount
    tables_->publish_name(tables_->next_slot(), 2, 0, "Chan");
    boot();
    // "Chan" has type 2, not event; "D0E0" was never published here; the empty name matches
    // nothing. None of them may touch any word.
    for (const char* name : {"Past", "Chan", "D0E0", ""})
        EXPECT_EQ(fw_->signal_host_event(name), SignalResult::no_such_event) << name;
    EXPECT_EQ(tables_->get(tables_->vintr_dsp_to_host(1, 0)), 0u);
    EXPECT_EQ(host_->claimed, 0u);
}

TEST_F(FirmwareEvents, AHostThatNeverDropsItsFlagGetsNoInterrupt)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E0");
    boot();
    // The host flag, word 0 of HalShared, stays up, so the handshake cannot finish.
    tables_->put(tables_->hal(), 1);
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::interrupt_failed);
    // On failure the firmware takes down both its register bits and its own flag, word 1.
    EXPECT_EQ(regs_[0]->stored(0x103038) & 0x11, 0u);
    EXPECT_EQ(tables_->get(tables_->hal() + 4), 0u);
    EXPECT_EQ(fw_->stats().handshake_failures, 1u);
    // The signal count stands; the next interrupt carries it.
    tables_->put(tables_->hal(), 0);
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok);
    // The first, failed signal already counted 1, so the second brings the request to 2 under a
    // single interrupt.
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(0, 0)), 2u);
    EXPECT_EQ(host_->claimed, 1u);
}

TEST_F(FirmwareEvents, AHeldFlagDefersTheInterruptToItsRelease)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E0");
    boot();
    // Holding raises the DSP flag at once, and while it is up signals only count.
    fw_->hold_handshake_flag(true);
    EXPECT_EQ(tables_->get(tables_->hal() + 4), 1u);
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok);
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok);
    EXPECT_EQ(host_->claimed, 0u);
    EXPECT_EQ(regs_[0]->stored(0x103038) & 0x11, 0u);
    fw_->hold_handshake_flag(false);
    // Release delivers one interrupt covering both held signals.
    EXPECT_EQ(host_->claimed, 1u);
    EXPECT_EQ(tables_->get(tables_->hal() + 4), 0u);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(0, 0)), 2u);
}

TEST_F(FirmwareEvents, HostSignalsAreAcknowledgedByDifferenceAndCounted)
{
    build();
    boot();
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    fw_->set_host_event_hook([&](uint32_t n, uint32_t count) { seen.emplace_back(n, count); });
    tables_->put(tables_->event_host_to_dsp(2, 0), 3);
    // A corrupt pair far apart: one write, one count, no loop of 2^32.
    tables_->put(tables_->event_host_to_dsp(7, 0), 0x10);
    tables_->put(tables_->event_host_to_dsp(7, 4), 0x20);
    host_raise_vintr(1);
    host_raise_vintr(1);
    host_raise_vintr(1);
    fw_->poll_once();
    EXPECT_EQ(tables_->get(tables_->event_host_to_dsp(2, 4)), 3u);
    EXPECT_EQ(tables_->get(tables_->event_host_to_dsp(7, 4)), 0x10u);
    EXPECT_EQ(fw_->host_event_signals(2), 3u);
    EXPECT_EQ(fw_->host_event_signals(7), 0xFFFFFFF0u);
    // The hook runs once for each event whose request moved: events 2 and 7.
    EXPECT_EQ(seen.size(), 2u);
    // Three pending requests of one virtual interrupt: acknowledged in one pass, counts equal.
    EXPECT_EQ(tables_->get(tables_->vintr_host_to_dsp(1, 4)), 3u);
    EXPECT_EQ(fw_->stats().host_vintr_requests, 3u);
    fw_->poll_once();
    // A second poll with nothing new must not call the hook again.
    EXPECT_EQ(seen.size(), 2u);
}

// The firmware keeps DSP byte order through tables_->get, while the raw host load sees 2 as
// 0x02000000.
TEST_F(FirmwareEvents, WorksInTheOtherByteOrder)
{
    build({}, /*swapped=*/true);
    tables_->publish_name(tables_->next_slot(), 3, 1, "D0E0");
    boot();
    ASSERT_EQ(fw_->signal_host_event("D0E0", 2), SignalResult::ok);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(1, 0)), 2u);
    // In host order the word reads byte-reversed.
    EXPECT_EQ(std::atomic_ref<uint32_t>(
                  *reinterpret_cast<uint32_t*>(tables_->host(tables_->event_dsp_to_host(1, 0))))
                  .load(),
              0x02000000u);
    EXPECT_EQ(host_->claimed, 1u);
    EXPECT_TRUE(fw_->find_block("DSPManVIntr"));
}

TEST_F(FirmwareEvents, BehindTheBridgeHostMemoryIsReachedThroughTheBridgeWindow)
{
    constexpr uint32_t window = 0x20000000;
    build({}, false, {}, "board TOKAQ7 variant=dec21554\n", window);
    // The bridge set-up writes the window base at 0x58 of the 21554's configuration space.
    const PciAddress at = machine_->boards()[0]->address();
    machine_->pci().config_write(at.bus, at.device, 0, 0x58, window, 4);
    tables_->publish_name(tables_->next_slot(), 3, 2, "D0E0");
    boot();
    EXPECT_EQ(fw_->bus().map().sdram_base, 0x01000000u);
    ASSERT_EQ(fw_->signal_host_event("D0E0", 4), SignalResult::ok);
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(2, 0)), 4u);
    EXPECT_EQ(host_->claimed, 1u);
    // The image word sits in SDRAM as the DSP sees it there.
    EXPECT_EQ(fw_->bus().load(0x01000000 + 0x30740), tables_->shared_da());
}

class FirmwareThread : public FirmwareFixture
{
};

// attach() ties the firmware to the register start and stop bits; host_start_dsp() runs the thread
// and wait_booted() bounds the wait for the first boot.
TEST_F(FirmwareThread, TheStartBitRunsItTheStopBitEndsIt)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E0");
    fw_->attach();
    host_start_dsp();
    ASSERT_TRUE(regs_[0]->running());
    ASSERT_TRUE(fw_->wait_booted(std::chrono::seconds(10)));
    EXPECT_EQ(fw_->signal_host_event("D0E0", 3), SignalResult::ok);
    EXPECT_EQ(host_->claimed, 1u);

    host_stop_dsp();
    EXPECT_FALSE(fw_->running());
    EXPECT_FALSE(fw_->booted());
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::not_running);

    // A second start boots again from scratch.
    host_start_dsp();
    ASSERT_TRUE(fw_->wait_booted(std::chrono::seconds(10)));
    // Stop clears the booted state, so the restart is counted as a second start.
    EXPECT_EQ(fw_->stats().starts, 2u);
}

TEST_F(FirmwareThread, ThePollHookRunsOnTheFirmwareThreadAndMayUseTheUpperLevelCalls)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E0");
    std::atomic<int> passes{0};
    std::atomic<bool> other_thread{false};
    const auto test_thread = std::this_thread::get_id();
    fw_->set_poll_hook([&](DspFirmware& fw) {
        // The hook must run on the firmware's thread, not the caller's.
        other_thread = std::this_thread::get_id() != test_thread;
        // The upper level signals from its hook: the firmware's lock is its own.
        if (passes++ == 0)
            fw.signal_host_event("D0E0");
    });
    fw_->attach();
    host_start_dsp();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host_->claimed == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(host_->claimed, 1u);
    EXPECT_TRUE(other_thread);
    host_stop_dsp();
    const int after_stop = passes;
    // After the stop, raising a host interrupt must run no more hook passes.
    host_raise_vintr(0); // a stopped DSP serves nothing
    EXPECT_EQ(passes, after_stop);
}

TEST_F(FirmwareThread, PowerDownStopsTheFirmware)
{
    build();
    fw_->attach();
    host_start_dsp();
    ASSERT_TRUE(fw_->wait_booted(std::chrono::seconds(10)));
    // Entering this power state stops the thread without a stop bit.
    regs_[0]->set_power_state(4);
    EXPECT_FALSE(fw_->running());
}

// A sleep takes the program with it: started again after the wake without a reload, the DSP
// finds no table word and serves nothing; the host's reload brings it back.
TEST_F(FirmwareThread, AfterD3TheProgramIsGoneUntilTheHostReloadsIt)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E0");
    fw_->attach();
    host_start_dsp();
    ASSERT_TRUE(fw_->wait_booted(std::chrono::seconds(10)));
    regs_[0]->set_power_state(4);
    regs_[0]->set_power_state(1);
    EXPECT_FALSE(fw_->running());
    // Detached, the test drives start() and poll_once() itself without the thread.
    fw_->detach();

    fw_->start();
    EXPECT_FALSE(fw_->poll_once());
    // The image slot reads 0 after the power cycle, so there is no table to follow.
    EXPECT_EQ(fw_->parameters().dsp_man_shared, 0u);
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::not_running);
    // Writing the table address back into slot 0 is all the boot needs.
    write_shared_slot(tables_->shared_da());
    EXPECT_TRUE(fw_->poll_once()) << fw_->boot_error();
    EXPECT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok);
}

TEST_F(FirmwareThread, HandshakeUnderContentionLosesNoInterrupt)
{
    build();
    tables_->publish_name(tables_->next_slot(), 3, 0, "D0E0");
    boot();
    // Under contention each of the 200 handshakes must still end in exactly one claimed interrupt,
    // with the flags and bits down afterwards.
    fw_->set_handshake_contention(true, 50);
    constexpr int raises = 200;
    for (int i = 0; i < raises; ++i)
        ASSERT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok) << i;
    fw_->set_handshake_contention(false);
    EXPECT_EQ(host_->claimed, uint64_t(raises));
    EXPECT_EQ(tables_->get(tables_->event_dsp_to_host(0, 0)), uint32_t(raises));
    EXPECT_EQ(tables_->get(tables_->hal() + 4), 0u);
    EXPECT_EQ(regs_[0]->stored(0x103038) & 0x11, 0u);
}

TEST_F(FirmwareThread, InstallGivesEachBoardAnAttachedFirmware)
{
    auto machine = Machine::from_text("board TOKAQ7\nboard TOKANEB\n");
    auto regs = dsp::install(*machine);
    const auto fws = install(*machine, regs);
    ASSERT_EQ(fws.size(), 2u);
    EXPECT_EQ(firmware_of(*machine, 1), fws[1]);
    // Only boards 0 and 1 exist, so index 2 yields nullptr.
    EXPECT_EQ(firmware_of(*machine, 2), nullptr);
    // Boards that have a firmware keep it.
    const auto again = ensure_installed(*machine);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], fws[0]);
    EXPECT_EQ(again[1], fws[1]);

    auto fresh = Machine::from_text("board TOKAQ5\n");
    // On a machine with nothing installed, ensure_installed creates one firmware per board by
    // itself.
    const auto one = ensure_installed(*fresh);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(firmware_of(*fresh, 0), one[0]);
}

} // namespace
} // namespace vboard::firmware
