// A stand-in for the driver's control device, for the host library's own tests: it answers each
// request code as the driver's interface has it, from a table of record sizes of its own, keeps
// every request it saw, and lets a test refuse a device call or force a status word.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace dspman::testing {

// The record sizes, written out here rather than taken from the driver's interface header.
inline const std::map<uint32_t, uint32_t>& record_sizes()
{
    // Keyed by request code. serve fails any code missing here with ERROR_GEN_FAILURE. For
    // buffered codes, both buffers must be at least this many bytes. The two codes listed with 0
    // are answered before that size check.
    static const std::map<uint32_t, uint32_t> sizes = {
        {0x222004, 20}, {0x222040, 8},  {0x222044, 12}, {0x222048, 8},  {0x22204C, 20}, {0x222050, 8},
        {0x222054, 8},  {0x222058, 8},  {0x22205C, 92}, {0x222060, 12}, {0x222064, 44}, {0x222068, 44},
        {0x22206C, 12}, {0x2220C0, 36}, {0x2220C4, 8},  {0x2220C8, 32}, {0x2220CC, 32}, {0x222100, 40},
        {0x222104, 8},  {0x222110, 12}, {0x222140, 40}, {0x222144, 8},  {0x2221C0, 28}, {0x2221C4, 28},
        {0x222240, 24}, {0x222244, 24}, {0x222248, 24}, {0x22224C, 0},  {0x222280, 36}, {0x222284, 8},
        {0x222288, 8},  {0x2222C2, 0},  {0x2222C4, 8},  {0x2222C8, 8},  {0x2222CC, 8},
    };
    return sizes;
}

// Memory below 4 GB that stands for a window the driver mapped into the process.
class LowMemory
{
public:
    // MAP_32BIT asks for an address low enough that word_address can hold it in 32 bits. A failed
    // mapping leaves data() null, and the destructor then unmaps nothing.
    explicit LowMemory(size_t size) : size_(size)
    {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~LowMemory()
    {
        if (base_)
            munmap(base_, size_);
    }
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;
    uint8_t* data() const { return base_; }
    uint32_t word_address() const { return uint32_t(reinterpret_cast<uintptr_t>(base_)); }
    size_t size() const { return size_; }

private:
    uint8_t* base_;
    size_t size_;
};

// The state of one board, read and changed by the requests served on its handle.
struct FakeBoard
{
    // Set by add_board. by_handle never matches 0, so a board made only through boards[] cannot be
    // reached by handle.
    uint32_t handle = 0;
    // When set, a request for this board by DSP number answers 20 and takes no reference.
    bool stopped = false;
    uint32_t info[21] = {};    // the DSP information words after status and handle
    uint32_t internal[9] = {}; // the internal information words
    // Set to 2 by 0x222050 and back to 1 by 0x222054 or 0x222058; 0x222060 reports it.
    uint32_t state = 1;
    // Becomes 1 when a 0x22204C request's first payload word is 2, otherwise 0. 0x22206C reports 2
    // when it is set and 1 when it is not.
    uint32_t swap = 0;
    // Cleared each time 0x222044 hands out the board. 0x2221C0 reports it only when w[2] is 1.
    uint32_t power_changed = 0;
    uint32_t image_info[3] = {}; // endianness, major, minor of the last image information
    // Raised by each successful 0x222044 and lowered by each 0x222048 on its handle.
    int references = 0;
    uint32_t info_status = 0; // nonzero: the information request answers this and nothing else
};

// One device call as it arrived. Calls are kept in requests in arrival order, failed ones
// included.
struct Request
{
    uint32_t code;
    std::vector<uint32_t> words; // the input buffer as sent
    uint32_t in_size, out_size;
    // Points at the caller's buffer, not at a copy of it.
    void* out;
};

class TalvoDaqStandIn
{
public:
    TalvoDaqStandIn()
    {
        // Each open of the device name builds an Open bound to this object. While missing is set,
        // the open fails with ERROR_FILE_NOT_FOUND instead.
        win32::register_device("TalvoDAQ", [this](DWORD, DWORD* error) -> std::unique_ptr<win32::DeviceOpen> {
            if (missing) {
                *error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            return std::make_unique<Open>(*this);
        });
    }
    // Drops the registration, so no later open can reach this object once it is gone.
    ~TalvoDaqStandIn() { win32::unregister_device("TalvoDAQ"); }
    TalvoDaqStandIn(const TalvoDaqStandIn&) = delete;
    TalvoDaqStandIn& operator=(const TalvoDaqStandIn&) = delete;

    // A board at DSP number `index` whose windows are given; the handle is made up from the index.
    FakeBoard& add_board(uint32_t index, uint32_t sdram_user, uint32_t sdram_phys, uint32_t sdram_len,
                         uint32_t mmio_user, uint32_t mmio_phys, uint32_t block_user, uint32_t block_dsp,
                         uint32_t block_size)
    {
        // operator[] creates the board when absent. An existing board keeps its stopped, state,
        // references and other fields; only the words set below are overwritten.
        FakeBoard& b = boards[index];
        // E.g. index 1 gives handle 0x1010.
        b.handle = 0x1000 + index * 0x10;
        // Only the first five words and the ninth come from the arguments; the rest are fixed.
        const uint32_t info[] = {sdram_user, sdram_phys, sdram_len,  mmio_user, mmio_phys,
                                 0x200000,   0x04800000, 0x4B520100, index,     0x54021131};
        std::memcpy(b.info, info, sizeof info);
        b.internal[5] = 0x00ABC000; // where the DSP sees the shared table
        b.internal[6] = block_user;
        b.internal[7] = block_dsp;
        b.internal[8] = block_size;
        return b;
    }

    // Counts every recorded request with that code, including those that failed.
    size_t count(uint32_t code) const
    {
        size_t n = 0;
        for (const Request& r : requests)
            n += r.code == code;
        return n;
    }
    const Request* last(uint32_t code) const
    {
        // Walks from the newest entry, so the most recent match is returned, or null when there is
        // none.
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->code == code)
                return &*it;
        return nullptr;
    }
    int live_opens() const { return opens_; }

    // What the device answers.
    bool missing = false;
    uint32_t major = 1, minor = 0, build = 12;
    std::map<uint32_t, FakeBoard> boards;           // by DSP number
    std::optional<uint32_t> board_count;            // the count request's answer (default: boards.size())
    std::set<uint32_t> fail;                        // codes whose device call fails
    std::map<uint32_t, uint32_t> status;            // codes answered with this status and nothing else
    std::function<void(const Request&)> on_request; // runs while the request is being served
    uint32_t next_offset = 0x100;                   // where the next shared memory goes in the block
    uint32_t offset_override = 0;                   // when nonzero: the offset every create reports
    uint32_t log_words[4] = {};                     // the debug-text finds' answer
    std::deque<std::vector<uint32_t>> message_queue;
    std::vector<std::string> host_log;
    std::vector<Request> requests;

private:
    class Open : public win32::DeviceOpen
    {
    public:
        // Counts each live Open, so live_opens shows the opens not yet destroyed; the host fixture
        // expects 0 after detach.
        explicit Open(TalvoDaqStandIn& owner) : owner_(owner) { ++owner_.opens_; }
        ~Open() override { --owner_.opens_; }
        BOOL device_io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                               DWORD* returned) override
        {
            return owner_.serve(code, in, in_size, out, out_size, returned);
        }

    private:
        TalvoDaqStandIn& owner_;
    };

    FakeBoard* by_handle(uint32_t handle)
    {
        for (auto& [index, b] : boards)
            if (b.handle == handle && handle != 0)
                return &b;
        return nullptr;
    }

    BOOL serve(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned)
    {
        // Recorded before any check, so failing calls also appear in requests and in count.
        Request request{code, {}, in_size, out_size, out};
        // The input is kept as whole 32-bit words, and a trailing partial word is dropped.
        // 0x2222C2's input is not copied.
        if (in && code != 0x2222C2)
            request.words.assign(static_cast<uint32_t*>(in), static_cast<uint32_t*>(in) + in_size / 4);
        // The text is kept up to its first NUL, or for in_size bytes when it has none.
        if (code == 0x22224C && in)
            host_log.emplace_back(static_cast<const char*>(in),
                                  strnlen(static_cast<const char*>(in), in_size));
        requests.push_back(request);
        // Runs before any answer is written into the buffer.
        if (on_request)
            on_request(request);
        const auto size = record_sizes().find(code);
        if (size == record_sizes().end() || fail.count(code)) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        if (code == 0x2222C2) {
            if (!out || out_size == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // Remembers the out buffer's address with the top bit flipped; 0x2222C4 returns this
            // word later. E.g. a buffer at 0x00401000 gives 0x80401000.
            xlate_slot_ = uint32_t(reinterpret_cast<uintptr_t>(out)) ^ 0x80000000u;
            *returned = out_size;
            return TRUE;
        }
        if (code == 0x22224C) {
            // A strnlen equal to in_size means no NUL inside the buffer, so the call is refused.
            if (!in || in_size == 0 || strnlen(static_cast<const char*>(in), in_size) == in_size) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            *returned = 0;
            return TRUE;
        }
        // Buffered: one record, in and out the same, both at least the record's size.
        if (in != out || in_size < size->second || out_size < size->second) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        uint32_t* w = static_cast<uint32_t*>(out);
        *returned = size->second;
        // A code found in status gets only word 0 written; the rest of the record stays as it was
        // sent.
        if (auto forced = status.find(code); forced != status.end()) {
            w[0] = forced->second;
            return TRUE;
        }
        answer(code, w);
        return TRUE;
    }

    // Writes the reply in place. Word 0 is the status word, and for requests on a handle, word 1
    // is that handle.
    void answer(uint32_t code, uint32_t* w)
    {
        FakeBoard* b = nullptr;
        switch (code) {
        case 0x222004:
            // Status 8 when w[2] is not 1, else 9 when w[3] is not 0, else 0. w[2..4] are
            // overwritten with major, minor and build in every case.
            w[0] = w[2] != 1 ? 8 : w[3] != 0 ? 9 : 0;
            w[2] = major;
            w[3] = minor;
            w[4] = build;
            return;
        case 0x222040:
            w[0] = 0;
            w[1] = board_count ? *board_count : uint32_t(boards.size());
            return;
        case 0x222044: {
            auto it = boards.find(w[1]);
            // A number of 10 or more answers 7 even if a board was added under it.
            if (w[1] >= 10 || it == boards.end()) {
                w[0] = 7;
                return;
            }
            if (it->second.stopped) {
                w[0] = 20;
                return;
            }
            ++it->second.references;
            it->second.power_changed = 0;
            w[0] = 0;
            w[2] = it->second.handle;
            return;
        }
        case 0x222048:
            // Handle 0 answers 20 and an unknown handle answers 1; otherwise one reference is
            // dropped.
            if (w[1] == 0) {
                w[0] = 20;
                return;
            }
            if (!(b = by_handle(w[1]))) {
                w[0] = 1;
                return;
            }
            --b->references;
            w[0] = 0;
            return;
        default:
            break;
        }
        // Requests on a DSP handle.
        const bool on_dsp = code <= 0x22206C || code == 0x2220C0 || code == 0x222100 || code == 0x222140 ||
                            code == 0x2221C0 || code == 0x222240 || code == 0x222248 || code == 0x222280 ||
                            code == 0x2222C8 || code == 0x2222CC;
        if (on_dsp && !(b = by_handle(w[1]))) {
            w[0] = 1;
            return;
        }
        // Status 0 unless a case below writes another.
        w[0] = 0;
        switch (code) {
        case 0x22204C:
            b->swap = w[2] == 2;
            // All three payload words are kept, whatever the first one holds.
            std::memcpy(b->image_info, w + 2, sizeof b->image_info);
            break;
        case 0x222050:
            b->state = 2;
            break;
        case 0x222054:
        case 0x222058:
            b->state = 1;
            break;
        case 0x22205C:
            // A nonzero info_status is the whole answer, and the info words are not copied.
            if (b->info_status) {
                w[0] = b->info_status;
                break;
            }
            std::memcpy(w + 2, b->info, sizeof b->info);
            break;
        case 0x222060:
            w[2] = b->state;
            break;
        case 0x222064:
            std::memcpy(w + 2, b->internal, sizeof b->internal);
            break;
        case 0x222068:
            b->internal[0] = w[2];
            b->internal[1] = w[3];
            break;
        case 0x22206C:
            w[2] = b->swap ? 2 : 1;
            break;
        case 0x2220C0:
        case 0x222280:
            // One counter serves 0x2220C0, 0x222280, 0x222100 and 0x222140, so no handle repeats
            // within one object; the first one is 0x5001.
            w[8] = ++next_handle_;
            break;
        case 0x2220C8:
            // Queues the six words w[2..7]. 0x2220CC hands them back first in, first out, and
            // answers 97 when the queue is empty.
            message_queue.emplace_back(w + 2, w + 8);
            break;
        case 0x2220CC:
            if (message_queue.empty()) {
                w[0] = 97;
                break;
            }
            std::memcpy(w + 2, message_queue.front().data(), 24);
            message_queue.pop_front();
            break;
        case 0x222100:
            // next_offset advances even when the override is reported. The advance is w[6] rounded
            // up to a multiple of 4. E.g. next_offset 0x100 and w[6] 5: reports 0x100, and the
            // next offset is 0x108.
            w[7] = offset_override ? offset_override : next_offset;
            next_offset += (w[6] + 3) & ~3u;
            w[9] = ++next_handle_;
            break;
        case 0x222110:
            w[2] = 0x00ABD000 + w[1];
            break;
        case 0x222140:
            w[9] = ++next_handle_;
            break;
        case 0x2221C0:
            w[5] = w[6] = 0;
            // power_changed is reported only when w[2] is 1; otherwise both words stay 0.
            if (w[2] == 1)
                w[5] = b->power_changed;
            break;
        case 0x2221C4:
            w[5] = w[6] = 0;
            break;
        case 0x222240:
        case 0x222244:
        case 0x222248:
            std::memcpy(w + 2, log_words, sizeof log_words);
            // Same words as 0x222240 and 0x222248, but with status 145.
            if (code == 0x222244)
                w[0] = 145;
            break;
        case 0x2222C4:
            // 0 until a 0x2222C2 call has stored a slot.
            w[1] = xlate_slot_;
            break;
        default:
            break;
        }
    }

    int opens_ = 0;
    uint32_t next_handle_ = 0x5000;
    uint32_t xlate_slot_ = 0;
};

} // namespace dspman::testing
