// The reader's answers against a plain model of the reading rules: Read by channel and in file
// order, and ReadEx's merged cursor walked one entry at a time, over recordings of one, three and
// thirty-two channels opened with their closed index, with an index their writer never closed,
// and without an index. Every answer, every packet and where the merged cursor rests after each
// call must agree, however the reader finds them.
#include "common/packet/date_code.h"
#include "strevo/recording_store.h"
#include "strevo/store_format.h"
#include "strevo/store_status.h"
#include "strevo/testing/store_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qmb::store::test {
namespace {

namespace pk = qmb::packet;

// The reading rules, entry by entry, on the channels of a recording's packets in file order.
class Model
{
public:
    explicit Model(const std::vector<Unit>& units)
    {
        for (const auto& u : units) {
            rank_.push_back(count_[u.channel]++);
            channel_of_.push_back(u.channel);
        }
        if (!units.empty()) {
            cursor_.channel = channel_of_[0];
            cursor_.passed[channel_of_[0]] = 1;
        }
    }

    // The entry that Read names, if any.
    std::optional<uint32_t> read(unsigned short channel, uint32_t index) const
    {
        if (channel == 0xFFFF)
            return index < channel_of_.size() ? std::optional<uint32_t>(index) : std::nullopt;
        if (channel >= kChannels || index >= count_[channel])
            return std::nullopt;
        for (uint32_t e = 0;; ++e)
            if (channel_of_[e] == channel && rank_[e] == index)
                return e;
    }

    // The entry that ReadEx reaches, walking the merged cursor as the rules walk it.
    std::optional<uint32_t> read_ex(uint32_t index, const std::vector<unsigned short>& list)
    {
        if (list.size() >= kChannels)
            return std::nullopt;
        std::array<bool, kChannels> listed{};
        for (unsigned short c : list)
            if (c < kChannels)
                listed[c] = true;
        uint64_t total = 0, k = 0;
        for (unsigned c = 0; c < kChannels; ++c)
            if (listed[c]) {
                total += count_[c];
                k += cursor_.passed[c];
            }
        if (index >= total)
            return std::nullopt;
        const uint64_t target = uint64_t{index} + 1;
        for (;;) {
            if (k < target) {
                if (cursor_.entry + 1 >= channel_of_.size())
                    break;
                ++cursor_.entry;
                cursor_.channel = channel_of_[cursor_.entry];
                ++cursor_.passed[cursor_.channel];
                k += listed[cursor_.channel];
            } else if (k > target || !listed[cursor_.channel]) {
                --cursor_.passed[cursor_.channel];
                k -= listed[cursor_.channel];
                --cursor_.entry;
                cursor_.channel = channel_of_[cursor_.entry];
            } else {
                break;
            }
        }
        return cursor_.entry;
    }

    const MergedCursor& cursor() const { return cursor_; }
    uint32_t rank(uint32_t entry) const { return rank_[entry]; }

private:
    std::vector<unsigned> channel_of_;
    std::vector<uint32_t> rank_;
    std::array<uint32_t, kChannels> count_{};
    MergedCursor cursor_;
};

// How a call hands over its buffer.
enum class Buffer
{
    whole,
    none,  // the description only
    short_ // smaller than any packet
};

struct Call
{
    bool ex = false;
    unsigned short channel = 0;
    uint32_t index = 0;
    std::vector<unsigned short> list;
    Buffer buffer = Buffer::whole;
};

// Calls as a review station makes them: channels and channel sets played forward and back,
// jumps anywhere, indexes past the end, buffers of every kind.
std::vector<Call> calls_for(const std::vector<Unit>& units, uint32_t seed)
{
    std::array<uint32_t, kChannels> count{};
    for (const auto& u : units)
        ++count[u.channel];
    std::vector<unsigned short> present;
    for (unsigned short c = 0; c < kChannels; ++c)
        if (count[c] != 0)
            present.push_back(c);
    std::vector<unsigned short> all31(31);
    for (unsigned short c = 0; c < 31; ++c)
        all31[c] = c;
    const std::vector<std::vector<unsigned short>> lists = {{0},
                                                            {16},
                                                            {3},
                                                            {0, 16},
                                                            {16, 0, 3},
                                                            {3, 3},
                                                            {5},
                                                            {0, 40, 0xFFFF},
                                                            {},
                                                            all31,
                                                            std::vector<unsigned short>(32, 0),
                                                            {31, 30, 29, 17, 2},
                                                            {1, 2, 4, 8, 9, 20, 24, 28}};
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(rng() % n); };
    auto listed_total = [&](const std::vector<unsigned short>& list) {
        std::array<bool, kChannels> listed{};
        uint32_t total = 0;
        for (unsigned short c : list)
            if (c < kChannels && !listed[c]) {
                listed[c] = true;
                total += count[c];
            }
        return total;
    };
    std::vector<Call> calls;
    while (calls.size() < 1500) {
        Call call;
        const uint32_t shape = pick(100);
        call.buffer = shape < 80 ? Buffer::whole : shape < 90 ? Buffer::none : Buffer::short_;
        call.ex = pick(3) != 0;
        uint32_t total;
        if (call.ex) {
            call.list = lists[pick(static_cast<uint32_t>(lists.size()))];
            total = listed_total(call.list);
        } else {
            const uint32_t which = pick(10);
            call.channel = which < 2    ? 0xFFFF
                           : which == 2 ? static_cast<unsigned short>(32 + pick(0xFFDF))
                           : which == 3 || present.empty()
                               ? static_cast<unsigned short>(pick(32))
                               : present[pick(static_cast<uint32_t>(present.size()))];
            total = call.channel == 0xFFFF     ? static_cast<uint32_t>(units.size())
                    : call.channel < kChannels ? count[call.channel]
                                               : 0;
        }
        // A run of neighbours forward or back, or a jump anywhere, now and then past the end.
        const uint32_t run = 1 + pick(12);
        const bool back = pick(2) == 0;
        uint32_t at = pick(total + 2);
        for (uint32_t step = 0; step < run; ++step) {
            call.index = at;
            calls.push_back(call);
            at = back ? (at == 0 ? total + 1 : at - 1) : at + 1;
        }
    }
    return calls;
}

// One recording written three ways: closed, as a writer that never closed it left it, and without
// its index file.
enum class Opened
{
    closed,
    unclosed,
    no_index
};

std::string prepare(const ScratchDir& dir, const std::vector<Unit>& units, Opened opened)
{
    const std::string path = dir.path("rec");
    std::unique_ptr<RecordingStore> writer;
    if (write_recording(path, units, opened == Opened::unclosed ? &writer : nullptr) != kOk)
        return "";
    if (opened == Opened::unclosed) {
        // Copies taken while the writer still holds the files, as a crash would leave them.
        const std::string copy = dir.path("copy");
        std::filesystem::copy_file(path, copy);
        std::filesystem::copy_file(path + "i", copy + "i");
        return copy;
    }
    if (opened == Opened::no_index)
        std::filesystem::remove(path + "i");
    return path;
}

void expect_answers_of_the_model(const std::vector<Unit>& units, Opened opened, uint32_t seed)
{
    ScratchDir dir;
    const std::string path = prepare(dir, units, opened);
    ASSERT_FALSE(path.empty());
    RecordingStore store;
    testing::internal::CaptureStdout(); // the rebuild's and the scan's log lines
    const int status = store.Open(path.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, kOk);
    if (!units.empty()) {
        EXPECT_EQ(store.rebuilt(), opened != Opened::closed);
    }
    Model model(units);
    std::vector<uint8_t> bytes(1 << 16);
    const auto calls = calls_for(units, seed);
    for (size_t n = 0; n < calls.size(); ++n) {
        const Call& call = calls[n];
        SCOPED_TRACE(testing::Message() << "call " << n << (call.ex ? " ReadEx " : " Read ") << call.channel
                                        << "/" << call.index << " of " << call.list.size() << " listed");
        PacketRecord r{};
        r.channel = call.channel;
        r.index = call.index;
        r.buffer = call.buffer == Buffer::none ? nullptr : bytes.data();
        r.length = call.buffer == Buffer::short_ ? 31 : static_cast<uint32_t>(bytes.size());
        std::optional<uint32_t> expected;
        int got;
        if (call.ex) {
            expected = model.read_ex(call.index, call.list);
            got = store.ReadEx(&r, static_cast<unsigned>(call.list.size()), call.list.data());
        } else {
            expected = model.read(call.channel, call.index);
            got = store.Read(&r);
        }
        const int want = !expected ? kErrArgument : call.buffer == Buffer::short_ ? kErrArgument : kOk;
        ASSERT_EQ(got, want);
        const MergedCursor cursor = store.merged_cursor();
        ASSERT_EQ(cursor.entry, model.cursor().entry);
        ASSERT_EQ(cursor.channel, model.cursor().channel);
        ASSERT_EQ(cursor.passed, model.cursor().passed);
        if (got != kOk)
            continue;
        const Unit& unit = units[*expected];
        ASSERT_EQ(r.channel, unit.channel);
        ASSERT_EQ(r.index, call.ex ? model.rank(*expected) : call.index);
        ASSERT_EQ(r.timeOfDay, unit.time_ms);
        ASSERT_EQ(r.kind, unit.kind);
        if (call.buffer == Buffer::whole) {
            ASSERT_EQ(payload_of(bytes, r.length), unit.payload);
        }
    }
}

// Thirty-two channels, some busy, some rare, two silent; small packets of their own bytes.
std::vector<Unit> many_channel_units(size_t n)
{
    const uint16_t day = pk::pack_date_code(2026, 3, 9);
    std::mt19937 rng(5);
    std::vector<Unit> units;
    for (size_t i = 0; i < n; ++i) {
        unsigned channel = rng() % 8 == 0 ? rng() % 32 : rng() % 4 * 7; // 0, 7, 14, 21 busy
        if (channel == 5 || channel == 22)
            channel = 6;
        const uint8_t kind = rng() % 10 == 0 ? 0 : 2;
        std::vector<uint8_t> payload(1 + rng() % 90);
        for (size_t b = 0; b < payload.size(); ++b)
            payload[b] = static_cast<uint8_t>(0x80 | ((i >> (b % 3 * 7)) & 0x7F));
        units.push_back({channel, kind, 0, static_cast<uint32_t>(1000 + 20 * i), day, payload});
    }
    return units;
}

std::vector<Unit> one_channel_units(size_t n)
{
    auto units = many_channel_units(n);
    for (auto& u : units)
        u.channel = 16;
    return units;
}

TEST(StoreReaderModel, EveryAnswerAndCursorAsTheRulesGiveThem)
{
    struct Recording
    {
        const char* name;
        std::vector<Unit> units;
    };
    const Recording recordings[] = {{"three channels", sample_units(40)},
                                    {"thirty-two channels", many_channel_units(700)},
                                    {"one channel", one_channel_units(300)},
                                    {"no packets", {}}};
    uint32_t seed = 1;
    for (const auto& recording : recordings)
        for (Opened opened : {Opened::closed, Opened::unclosed, Opened::no_index}) {
            SCOPED_TRACE(testing::Message() << recording.name << ", opened " << static_cast<int>(opened));
            expect_answers_of_the_model(recording.units, opened, seed++);
        }
}

} // namespace
} // namespace qmb::store::test
