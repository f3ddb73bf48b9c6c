/*
 * Drives register_events and remove_events against a fake firmware and a counting DSP manager
 * fake. The tests check the names and commands sent and the self-test's lines, and that removal
 * releases every handle and registration, even after a failed bring-up or in polled mode.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/board/testing/fake_dsp.h"
#include "sdk/stream/event_registration.h"

namespace {

using namespace qmb::stream;
using qmb::board::testing::FakeDsp;
namespace lay = qmb::board::layout;

// Counts live registrations and fails, with status 7, the create whose index equals fail_at.
// Successful creates hand out nonzero values from 0x101 up, so the removal sees them as held and
// destroys them.
struct FakeApi : DspEventApi
{
    std::vector<std::string> names;
    int fail_at = -1;
    int live = 0;
    uint32_t create(const char* name, HANDLE, uint32_t* event) override
    {
        if (static_cast<int>(names.size()) == fail_at)
            return 7;
        names.push_back(name);
        ++live;
        *event = 0x100 + static_cast<uint32_t>(names.size());
        return 0;
    }
    uint32_t destroy(uint32_t) override
    {
        --live;
        return 0;
    }
};

class Registration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The firmware signals every event of the self-test but event 6.
        dsp.on_command = [this](uint32_t word, uint32_t command, uint32_t argument) {
            if (word != lay::command::eventCommand)
                return;
            commands.push_back(command);
            // Command 3 is the self-test's signal request and its argument is the event id, so the
            // fake sets that OS event directly; event 6 is left unsignalled so its second wait
            // runs out.
            if (command == 3 && argument != 6 && argument < kEventCount)
                SetEvent(events.os[argument]);
        };
        dsp.start();
        win32::debug_output::clear();
    }
    void TearDown() override { dsp.stop(); }
    // The event commands wait a fixed second of process time for the fake firmware's thread, which
    // a loaded machine may keep from a CPU far longer than a sped-up second; on real time the only
    // wait that must run out (event 6, never signalled) costs a second.
    process_clock::ScopedRate rate{1};
    FakeDsp dsp;
    qmb::core::DebugLog log{1};
    qmb::board::Mailbox mailbox{3, dsp.memory(), log, [] { return 1000; }};
    FakeApi api;
    DeviceEvents events;
    std::vector<uint32_t> commands;
};

TEST_F(Registration, RegistersNineEventsAndSelfTestsThem)
{
    const size_t handles = win32::open_handle_count();
    ASSERT_EQ(register_events(3, false, events, mailbox, api, log), 0);
    ASSERT_EQ(api.names.size(), 9u);
    EXPECT_EQ(api.names[0], "D3E0");
    EXPECT_EQ(api.names[8], "D3E8");
    EXPECT_EQ(commands.front(), 1u);
    EXPECT_EQ(commands.size(), 10u); // create, then one signal per event
    EXPECT_TRUE(win32::debug_output::contains("event 6 test signaled error -9022\n"));
    EXPECT_FALSE(win32::debug_output::contains("event 5 test"));
    remove_events(events, &mailbox, api, log);
    EXPECT_EQ(commands.back(), 2u);
    EXPECT_EQ(api.live, 0);
    EXPECT_EQ(win32::open_handle_count(), handles);
    for (int id = 0; id < kEventCount; ++id) {
        EXPECT_EQ(events.os[id], nullptr);
        EXPECT_EQ(events.dsp[id], 0u);
    }
    remove_events(events, &mailbox, api, log); // a second removal releases nothing
    EXPECT_EQ(api.live, 0);
}

TEST_F(Registration, FailuresLeaveWhatWasMadeForTheRemoval)
{
    const size_t handles = win32::open_handle_count();
    // The fifth create (index 4) fails, leaving four live registrations and event 4's OS handle
    // for the removal; the unchanged handle count afterwards shows that handle was closed too.
    api.fail_at = 4;
    EXPECT_EQ(register_events(3, false, events, mailbox, api, log), -1);
    EXPECT_TRUE(win32::debug_output::contains("dspman event create D3E4 error 7\n"));
    EXPECT_EQ(api.live, 4);
    remove_events(events, &mailbox, api, log);
    EXPECT_EQ(api.live, 0);
    EXPECT_EQ(win32::open_handle_count(), handles);

    api.fail_at = -1;
    // A silent firmware never acknowledges the create command, so all nine events are registered
    // yet the call returns -1; the removal still releases every one of them.
    dsp.set_silent(true);
    EXPECT_EQ(register_events(3, false, events, mailbox, api, log), -1);
    EXPECT_TRUE(win32::debug_output::contains("DSP create events request timeout\n"));
    remove_events(events, &mailbox, api, log);
    EXPECT_EQ(api.live, 0);
    EXPECT_EQ(win32::open_handle_count(), handles);
}

TEST_F(Registration, PolledModeMakesNoEventsButStillDestroys)
{
    // Polled mode returns before making any event or sending any command, yet the removal still
    // sends the destroy command because the mailbox's command block is valid.
    ASSERT_EQ(register_events(3, true, events, mailbox, api, log), 0);
    EXPECT_TRUE(api.names.empty());
    EXPECT_TRUE(commands.empty());
    remove_events(events, &mailbox, api, log);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], 2u);
}

} // namespace
