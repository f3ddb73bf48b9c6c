// The control device's requests as client processes send them: every code against its record
// size, short buffers and bad or foreign handles; client records of several simulated processes;
// power transitions; the board going away under its clients.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "driver/daq/client_records.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/request_codes.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/target_log.h"
#include "driver/daq/testing/driver_fixture.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/process.h"

namespace daq::testing {
namespace {

using namespace kernel;

using Words = std::vector<uint32_t>;

// One simulated process with one open of "\\.\TalvoDAQ".
class Client
{
public:
    explicit Client(const std::string& name) : process_(std::make_unique<Process>(name)) {}
    ~Client() { close(); }

    NTSTATUS open()
    {
        ProcessScope scope(*process_);
        return io_open(kUserDeviceName, &file_);
    }
    void close()
    {
        if (!file_)
            return;
        ProcessScope scope(*process_);
        io_close(file_);
        file_ = nullptr;
    }
    // The process ends: the kernel closes its files, whatever its threads are doing with them.
    size_t end_process()
    {
        const size_t closed = io_close_process_files(*process_);
        file_ = nullptr;
        return closed;
    }
    struct Reply
    {
        NTSTATUS status;
        ULONG returned;
        Words w;
    };
    // Sends a record of `size` bytes (the words, zero-padded) on this client's file, from `from`.
    Reply call(uint32_t code, Words w, uint32_t size, Process* from = nullptr, FILE_OBJECT* file = nullptr)
    {
        w.resize(std::max<size_t>(w.size(), (size + 3) / 4), 0);
        ProcessScope scope(from ? *from : *process_);
        ULONG returned = 0;
        const NTSTATUS s =
            io_device_control(file ? file : file_, code, w.data(), size, w.data(), size, &returned);
        return {s, returned, w};
    }
    Reply call(uint32_t code, Words w) { return call(code, std::move(w), size_of(code)); }

    static uint32_t size_of(uint32_t code)
    {
        const RequestRow* row = request_row(code);
        return row ? row->output_size : 8;
    }
    static void put_name(Words& w, size_t at, const char* name)
    {
        char field[16] = {};
        std::memcpy(field, name, strnlen(name, sizeof(field))); // no terminator when 16 long
        std::memcpy(&w[at], field, 16);
    }

    uint32_t dsp_open(uint32_t index = 0)
    {
        Reply r = call(0x222044, {0, index});
        EXPECT_EQ(r.w[0], 0u);
        return r.w[2];
    }
    uint32_t status(uint32_t code, Words w) { return call(code, std::move(w)).w[0]; }
    uint32_t event_handle()
    {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(process_->create_event(true, false)));
    }
    bool event_set(uint32_t handle)
    {
        auto e = process_->lookup_event(reinterpret_cast<void*>(uintptr_t(handle)));
        return e && KeReadStateEvent(&e->event) != 0;
    }
    // Creates an object by request; returns {status, handle}.
    std::pair<uint32_t, uint32_t> memory(uint32_t dsp, const char* name, uint32_t size)
    {
        Words w(10, 0);
        w[1] = dsp;
        put_name(w, 2, name);
        w[6] = size;
        Reply r = call(0x222100, w);
        return {r.w[0], r.w[9]};
    }
    std::pair<uint32_t, uint32_t> event(uint32_t dsp, const char* name)
    {
        return signalled(0x222280, dsp, name);
    }
    std::pair<uint32_t, uint32_t> message(uint32_t dsp, const char* name)
    {
        return signalled(0x2220C0, dsp, name);
    }
    // Events and messages are created alike, each with a fresh process event.
    std::pair<uint32_t, uint32_t> signalled(uint32_t code, uint32_t dsp, const char* name)
    {
        Words w(9, 0);
        w[1] = dsp;
        put_name(w, 2, name);
        w[6] = event_handle();
        w[7] = kSyncObjectUserEvent;
        Reply r = call(code, w);
        return {r.w[0], r.w[8]};
    }
    std::pair<uint32_t, uint32_t> sgbuffer(uint32_t dsp, const char* name, void* buffer, uint32_t size)
    {
        Words w(10, 0);
        w[1] = dsp;
        put_name(w, 2, name);
        w[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
        w[7] = size;
        Reply r = call(0x222140, w);
        return {r.w[0], r.w[9]};
    }

    // The address translation's two requests: records `memory`, then returns the result.
    uint32_t translate(void* memory, uint32_t length)
    {
        ProcessScope scope(*process_);
        uint32_t in[2] = {};
        ULONG returned = 0;
        EXPECT_EQ(io_device_control(file_, 0x2222C2, in, sizeof(in), memory, length, &returned),
                  STATUS_SUCCESS);
        uint32_t result[2] = {};
        EXPECT_EQ(
            io_device_control(file_, 0x2222C4, result, sizeof(result), result, sizeof(result), &returned),
            STATUS_SUCCESS);
        return result[1];
    }

    Process& process() { return *process_; }
    FILE_OBJECT* file() { return file_; }

private:
    std::unique_ptr<Process> process_;
    FILE_OBJECT* file_ = nullptr;
};

// A user buffer of a client process, below 4 GB as the 32-bit address word of the request needs.
struct LowBuffer
{
    LowBuffer(size_t n, Process& owner) : size(n), owner(owner)
    {
        data = static_cast<uint8_t*>(
            mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        owner.map_user(reinterpret_cast<uintptr_t>(data), n);
    }
    ~LowBuffer()
    {
        owner.unmap_user(reinterpret_cast<uintptr_t>(data));
        munmap(data, size);
    }
    uint8_t* data;
    size_t size;
    Process& owner;
};

class ClientRequests : public DriverFixture
{
protected:
    void SetUp() override
    {
        boot("board TOKAQ7\n");
        start_all();
    }
};

enum class Kind
{
    none,
    dsp,
    memory,
    event,
    message,
    sgbuffer
};

struct CodeCase
{
    uint32_t code;
    Kind handle;        // what word 1 holds
    int64_t bad_status; // the status word after a bad handle; -1: word 0 left as sent
};

// Every buffered code: a bad handle in word 1 gives bad_status.
const CodeCase kCodeCases[] = {
    {0x222004, Kind::none, 8}, // word 2 (major) 0: a version error, not a handle error
    {0x222040, Kind::none, 0}, // the board count
    {0x222044, Kind::none, 7}, // word 1 is an index
    {0x222048, Kind::dsp, 1},      {0x22204C, Kind::dsp, 1},     {0x222050, Kind::dsp, 1},
    {0x222054, Kind::dsp, 1},      {0x222058, Kind::dsp, 1},     {0x22205C, Kind::dsp, 1},
    {0x222060, Kind::dsp, 1},      {0x222064, Kind::dsp, 1},     {0x222068, Kind::dsp, 1},
    {0x22206C, Kind::dsp, 1},      {0x2220C0, Kind::dsp, 1},     {0x2220C4, Kind::message, 1},
    {0x2220C8, Kind::message, 1},  {0x2220CC, Kind::message, 1}, {0x222100, Kind::dsp, 1},
    {0x222104, Kind::memory, 1},   {0x222110, Kind::memory, 1},  {0x222140, Kind::dsp, 1},
    {0x222144, Kind::sgbuffer, 1}, {0x2221C0, Kind::dsp, -1},    {0x2221C4, Kind::dsp, -1},
    {0x222240, Kind::dsp, 1},      {0x222244, Kind::none, 145},  {0x222248, Kind::dsp, 1},
    {0x222280, Kind::dsp, 1},      {0x222284, Kind::event, 1},   {0x222288, Kind::event, 1},
    {0x2222C4, Kind::none, 0},     {0x2222C8, Kind::dsp, 0},     {0x2222CC, Kind::dsp, 0},
};
static_assert(std::size(kCodeCases) == 33); // and the two unbuffered codes below

TEST_F(ClientRequests, EveryCodeAgainstRecordSizeShortBuffersAndBadOrForeignHandles)
{
    Client owner("owner"), stranger("stranger");
    ASSERT_EQ(owner.open(), STATUS_SUCCESS);
    ASSERT_EQ(stranger.open(), STATUS_SUCCESS);
    const uint32_t dsp = owner.dsp_open();
    LowBuffer buffer(8192, owner.process());
    std::map<Kind, uint32_t> mine = {{Kind::dsp, dsp}};
    mine[Kind::memory] = owner.memory(dsp, "mem", 64).second;
    mine[Kind::event] = owner.event(dsp, "evt").second;
    mine[Kind::message] = owner.message(dsp, "msg").second;
    mine[Kind::sgbuffer] = owner.sgbuffer(dsp, "sg", buffer.data, 100).second;
    for (const auto& [kind, handle] : mine)
        ASSERT_NE(handle, 0u) << int(kind);
    const uint32_t forged = 0x00ABCDEF;
    const uint32_t sentinel = 0x5EED5EED;

    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        const uint32_t size = Client::size_of(c.code);
        // A buffer one word short is refused before anything is done.
        Client::Reply shorter = owner.call(c.code, {sentinel, mine[c.handle]}, size - 4);
        EXPECT_NE(shorter.status, STATUS_SUCCESS);
        EXPECT_EQ(shorter.returned, 0u);
        EXPECT_EQ(shorter.w[0], sentinel);

        // A forged handle, and for object handles the owner's own handle sent by another client.
        std::vector<uint32_t> bad = {forged};
        if (c.handle != Kind::none && c.handle != Kind::dsp)
            bad.push_back(mine[c.handle]);
        for (uint32_t handle : bad) {
            Client& who = handle == forged ? owner : stranger;
            Client::Reply r = who.call(c.code, {sentinel, handle}, size);
            EXPECT_EQ(r.status, STATUS_SUCCESS);
            EXPECT_EQ(r.returned, size);
            if (c.bad_status < 0) {
                EXPECT_EQ(r.w[0], sentinel);
            } else {
                EXPECT_EQ(r.w[0], uint32_t(c.bad_status)) << handle;
            }
        }
    }
    // The objects survived every foreign attempt: the owner still uses them.
    Client::Reply sent = owner.call(0x2220C8, {0, mine[Kind::message], 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(sent.w[0], 0u);
    EXPECT_EQ(owner.status(0x222288, {0, mine[Kind::event]}), 0u);
    EXPECT_EQ(owner.status(0x222104, {0, mine[Kind::memory]}), 0u);
    EXPECT_EQ(owner.status(0x222104, {0, mine[Kind::memory]}), 1u); // gone: its handle is stale
    EXPECT_EQ(owner.status(0x222144, {0, mine[Kind::sgbuffer]}), 0u);

    // The two unbuffered codes: the host-log text needs its NUL, the translation an output buffer.
    char text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    ULONG returned = 99;
    {
        ProcessScope scope(owner.process());
        EXPECT_NE(io_device_control(owner.file(), 0x22224C, text, sizeof(text), nullptr, 0, &returned),
                  STATUS_SUCCESS);
        text[7] = 0;
        EXPECT_EQ(io_device_control(owner.file(), 0x22224C, text, sizeof(text), nullptr, 0, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, 0u);
        uint32_t in[2] = {};
        EXPECT_NE(io_device_control(owner.file(), 0x2222C2, in, 8, nullptr, 0, &returned), STATUS_SUCCESS);
        EXPECT_EQ(io_device_control(owner.file(), 0x2222C2, in, 8, buffer.data + 0x10, 64, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned, 64u);
    }
    Client::Reply xlate = owner.call(0x2222C4, {sentinel, 0});
    EXPECT_EQ(xlate.w[0], 0u);
    EXPECT_EQ(xlate.w[1] & 0xFFF, 0x10u);
    // The translation result is the caller's own: another client does not receive it.
    EXPECT_EQ(stranger.call(0x2222C4, {sentinel, 0}).w[1], 0u);
    // An unknown code is refused with no data.
    Client::Reply unknown = owner.call(0x222300, {sentinel, 0}, 8);
    EXPECT_NE(unknown.status, STATUS_SUCCESS);
    EXPECT_EQ(unknown.returned, 0u);
}

TEST_F(ClientRequests, VersionNegotiation)
{
    Client c("c");
    ASSERT_EQ(c.open(), STATUS_SUCCESS);
    struct Case
    {
        uint32_t major, minor, status;
    };
    for (const Case& k : {Case{2, 5, 8}, Case{1, 1, 9}, Case{1, 0, 0}, Case{0, 0, 8}}) {
        Client::Reply r = c.call(0x222004, {0xFFFF, 0, k.major, k.minor, 7});
        EXPECT_EQ(r.w[0], k.status) << k.major << "." << k.minor;
        EXPECT_EQ(r.w[2], 1u);
        EXPECT_EQ(r.w[3], 0u);
        EXPECT_EQ(r.w[4], 12u);
    }
}

TEST_F(ClientRequests, DspOpensAndClosesAreCountedPerClient)
{
    Client a("a"), b("b");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    DSPManDevice* d = board(0);
    // Index 10 or a number without a board: 7, word 2 untouched.
    for (uint32_t index : {1u, 10u, 0xFFFFFFFFu}) {
        Client::Reply r = a.call(0x222044, {0, index, 0x1234});
        EXPECT_EQ(r.w[0], 7u);
        EXPECT_EQ(r.w[2], 0x1234u);
    }
    const uint32_t dsp = a.dsp_open();
    EXPECT_EQ(b.dsp_open(), dsp);
    EXPECT_EQ(d->References, 2);
    EXPECT_FALSE(KeReadStateEvent(&d->RemoveEvent));
    // B cannot close A's open as well as its own.
    EXPECT_EQ(b.status(0x222048, {0, dsp}), 0u);
    EXPECT_EQ(b.status(0x222048, {0, dsp}), 1u);
    EXPECT_EQ(d->References, 1);
    EXPECT_FALSE(KeReadStateEvent(&d->RemoveEvent));
    EXPECT_EQ(a.status(0x222048, {0, 0}), 20u);
    EXPECT_EQ(a.status(0x222048, {0, dsp}), 0u);
    EXPECT_EQ(d->References, 0);
    EXPECT_TRUE(KeReadStateEvent(&d->RemoveEvent));
    EXPECT_TRUE(KeReadStateEvent(&d->StopEvent));
}

TEST_F(ClientRequests, StartStopAndOtherControlNeedTheCallersOwnOpen)
{
    Client a("a"), b("b");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    EXPECT_EQ(a.status(0x222050, {0, dsp}), 0u);
    EXPECT_TRUE(regs_[0]->running());
    for (uint32_t code : {0x222054u, 0x222058u, 0x22204Cu, 0x222068u, 0x222050u})
        EXPECT_EQ(b.status(code, {0, dsp}), 1u) << std::hex << code;
    EXPECT_TRUE(regs_[0]->running());
    // Queries need no open.
    Client::Reply state = b.call(0x222060, {0, dsp});
    EXPECT_EQ(state.w[0], 0u);
    EXPECT_EQ(state.w[2], 2u);
    EXPECT_EQ(a.status(0x222054, {0, dsp}), 0u);
    EXPECT_FALSE(regs_[0]->running());
    EXPECT_EQ(a.call(0x222060, {0, dsp}).w[2], 1u);
}

// One process's exit leaves another's DSP running and its objects and views in place.
TEST_F(ClientRequests, OneClientsCloseLeavesTheOthersAlone)
{
    Client a("a"), b("b");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    const size_t b_views = b.process().view_count();
    EXPECT_EQ(b_views, 3u); // registers, SDRAM and MemoryBlock
    const uint32_t dsp = a.dsp_open();
    ASSERT_EQ(b.dsp_open(), dsp);
    ASSERT_EQ(a.status(0x222050, {0, dsp}), 0u);
    auto a_mem1 = a.memory(dsp, "A1", 100), a_mem2 = a.memory(dsp, "A2", 100);
    auto a_evt = a.event(dsp, "AE");
    auto b_mem = b.memory(dsp, "B1", 100);
    auto b_evt = b.event(dsp, "BE");
    ASSERT_EQ(a_mem1.first | a_mem2.first | a_evt.first | b_mem.first | b_evt.first, 0u);
    // Names are unique within a type whoever made them.
    EXPECT_EQ(b.memory(dsp, "A1", 8).first, statusNameSpaceNameConflict);

    EXPECT_EQ(io_close_process_files(a.process()), 1u);
    EXPECT_TRUE(regs_[0]->running());
    EXPECT_EQ(board(0)->References, 1);
    EXPECT_EQ(board(0)->State, 2u);
    EXPECT_EQ(a.process().view_count(), 0u);
    EXPECT_EQ(b.process().view_count(), b_views);
    EXPECT_EQ(handle_table().lookup(a_mem1.second, kMemoryObjectTag), nullptr);
    EXPECT_EQ(handle_table().lookup(a_evt.second, kEventObjectTag), nullptr);
    EXPECT_EQ(b.status(0x222288, {0, b_evt.second}), 0u);
    EXPECT_EQ(b.call(0x222110, {0, b_mem.second}).w[0], 0u);
    // The names A1 and AE are free again.
    EXPECT_EQ(b.memory(dsp, "A1", 8).first, 0u);

    // The last holder's close stops the DSP.
    b.close();
    EXPECT_FALSE(regs_[0]->running());
    EXPECT_EQ(board(0)->References, 0);
}

// Two opens by one process are two clients: closing one leaves the other's views and objects.
TEST_F(ClientRequests, RecordsBelongToTheFileNotToTheProcess)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    FILE_OBJECT* second = nullptr;
    {
        ProcessScope scope(a.process());
        ASSERT_EQ(io_open(kUserDeviceName, &second), STATUS_SUCCESS);
    }
    EXPECT_EQ(a.process().view_count(), 6u);
    const uint32_t dsp = a.dsp_open();
    auto mem = a.memory(dsp, "keep", 64);
    ASSERT_EQ(mem.first, 0u);
    // The second file cannot use the first's objects, nor close its DSP open.
    EXPECT_EQ(a.call(0x222104, {0, mem.second}, 8, nullptr, second).w[0], 1u);
    EXPECT_EQ(a.call(0x222048, {0, dsp}, 8, nullptr, second).w[0], 1u);
    {
        ProcessScope scope(a.process());
        io_close(second);
    }
    EXPECT_EQ(a.process().view_count(), 3u);
    EXPECT_EQ(a.call(0x222110, {0, mem.second}).w[0], 0u);
}

// A handle used by a process that did not open it (inherited or duplicated).
TEST_F(ClientRequests, AForeignProcessGetsNoUserAddressesAndItsCloseStillReleases)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    ASSERT_EQ(a.memory(dsp, "m", 64).first, 0u);
    Process other("other");
    Client::Reply info = a.call(0x22205C, {0, dsp}, 92, &other);
    EXPECT_EQ(info.w[0], 1u);
    EXPECT_EQ(info.returned, 92u);
    Client::Reply internal = a.call(0x222064, {0, dsp}, 44, &other);
    EXPECT_EQ(internal.w[0], 1u);
    EXPECT_EQ(internal.returned, 44u);
    // The owner's own queries answer with its views.
    Client::Reply mine = a.call(0x22205C, {0, dsp});
    EXPECT_EQ(mine.w[0], 0u);
    EXPECT_NE(mine.w[5], 0u);
    EXPECT_TRUE(a.process().has_view(mine.w[5]));
    EXPECT_EQ(mine.w[10], 0u);
    // The last close comes from the other process: everything is still released.
    {
        ProcessScope scope(other);
        io_close(a.file());
    }
    EXPECT_EQ(a.process().view_count(), 0u);
    EXPECT_EQ(board(0)->References, 0);
}

// A client that opened the device before the board started maps the board at its first request
// that needs it. When that mapping fails (a descriptor from pool or the view in the process), the
// request answers 21, as the SDRAM map request does, leaves nothing mapped and counts no open;
// the next try maps.
TEST_F(ClientRequests, FirstMappingOfALaterBoardThatFailsAnswersTheMappingStatus)
{
    const uint32_t codes[] = {0x222044, 0x22205C, 0x222064}; // DSP open, information, internal information
    std::vector<std::unique_ptr<Client>> clients;
    for (uint32_t code : codes) {
        clients.push_back(std::make_unique<Client>(std::to_string(code)));
        ASSERT_EQ(clients.back()->open(), STATUS_SUCCESS);
    }
    ASSERT_EQ(pnp_->query_remove(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->remove(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    const uint32_t dsp = board(0)->Handle;
    for (size_t k = 0; k < std::size(codes); ++k) {
        const uint32_t code = codes[k];
        Client& c = *clients[k];
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        const Words request = {0x5EED, code == 0x222044 ? 0u : dsp, 0x1234};
        const int32_t references = board(0)->References;
        // Each injection point of the request in turn, until one passes them all.
        uint64_t failed_in_driver = 0;
        for (int64_t point = 0;; ++point) {
            kernel::debugger::clear();
            kernel::fault::reset();
            kernel::fault::arm(point);
            const Client::Reply r = c.call(code, request);
            const std::string site = kernel::fault::last_failed_site();
            kernel::fault::reset();
            if (site.empty()) {
                // Past the last point: the mapping is made.
                EXPECT_EQ(r.w[0], 0u);
                break;
            }
            if (!NT_SUCCESS(r.status))
                continue; // the I/O manager's own allocations: the request never reached the driver
            ++failed_in_driver;
            EXPECT_EQ(r.w[0], statusSDRAMMapFail) << site;
            EXPECT_EQ(r.w[2], 0x1234u) << site;
            EXPECT_FALSE(traced("InvalidHandle")) << site;
            EXPECT_EQ(board(0)->References, references) << site;
            EXPECT_EQ(c.process().view_count(), 0u) << site;
        }
        EXPECT_GE(failed_in_driver, 3u); // a descriptor and a view for each window at least
        EXPECT_EQ(c.process().view_count(), 3u);
    }
    EXPECT_EQ(board(0)->References, 1);
}

TEST_F(ClientRequests, OpenTracesTheCallerAndTheSlotsInUse)
{
    Client a("a"), b("b"), c("c");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    b.close();
    debugger::clear();
    ASSERT_EQ(c.open(), STATUS_SUCCESS);
    std::ostringstream expected;
    expected << std::uppercase << std::hex << "dspman:dspmanOpen:Process[" << c.process().id() << "]:\n"
             << "dspman:dspmanOpen:ClientList:[#0:" << a.process().id() << "]\n";
    EXPECT_EQ(debugger_text(), expected.str());
}

TEST_F(ClientRequests, TheTwentyFirstOpenIsRefused)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 20; ++i) {
        // Appended, not "c" + ...: GCC 12 warns of an overlapping copy there (-Wrestrict).
        clients.push_back(std::make_unique<Client>(std::string("c").append(std::to_string(i))));
        ASSERT_EQ(clients.back()->open(), STATUS_SUCCESS) << i;
    }
    Client late("late");
    EXPECT_EQ(late.open(), STATUS_DEVICE_BUSY);
    EXPECT_EQ(late.process().view_count(), 0u);
    clients[3]->close();
    EXPECT_EQ(late.open(), STATUS_SUCCESS);
}

// A sleep and wake is reported to every process that had the board; each one's own DSP open
// clears it for that process only.
TEST_F(ClientRequests, PowerTransitionIsReportedToEachClient)
{
    Client a("a"), b("b");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    auto restart = [&](Client& c) { return c.call(0x2221C0, {0xAAAA, dsp, 1, 0, 0, 9, 9}); };
    EXPECT_EQ(restart(a).w[5], 0u);
    ASSERT_EQ(pnp_->set_system_power(PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->set_system_power(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(restart(a).w[5], 1u);
    EXPECT_EQ(restart(b).w[5], 1u);
    EXPECT_EQ(restart(a).w[0], 0xAAAAu); // word 0 is not written
    EXPECT_EQ(restart(a).w[6], 0u);
    b.dsp_open();
    EXPECT_EQ(restart(b).w[5], 0u);
    EXPECT_EQ(restart(a).w[5], 1u);
    a.dsp_open();
    EXPECT_EQ(restart(a).w[5], 0u);
}

uint32_t signature_5a3()
{
    return 0x5A3;
}

TEST_F(ClientRequests, VendorRegisterOnlyOnItsProcessorAndOnlyForAnOpenDsp)
{
    Client a("a"), b("b");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    set_cpu_signature_source([] { return 0x6F2u; });
    Client::Reply get = a.call(0x2221C0, {0xAAAA, dsp, 2, 0, 0, 9, 9});
    EXPECT_EQ(get.w[5], 0u);
    EXPECT_EQ(get.w[6], 0u);
    EXPECT_EQ(get.w[0], 0xAAAAu);
    set_cpu_signature_source(signature_5a3);
    // No port claimed on this machine: the read gives all ones of 16 bits.
    EXPECT_EQ(a.call(0x2221C0, {0, dsp, 2}).w[5], 0xFFFFu);
    // Sub-functions other than 2, and a client without the DSP open, write nothing: both are seen
    // as no trace line of the write.
    kernel::debugger::clear();
    b.call(0x2221C4, {0, dsp, 2, 0x1234, 0x99});
    a.call(0x2221C4, {0, dsp, 5, 0x1234, 0x99});
    EXPECT_FALSE(traced("constIOCTLdspmanSetParameter: MSR"));
    Client::Reply set = a.call(0x2221C4, {0xAAAA, dsp, 2, 0x1234, 0x99, 7, 7});
    EXPECT_EQ(set.w[0], 0xAAAAu);
    EXPECT_EQ(set.w[5], 0u);
    EXPECT_EQ(set.w[6], 0u);
    EXPECT_TRUE(traced("constIOCTLdspmanSetParameter: MSR = 99 1234"));
    set_cpu_signature_source(nullptr);
}

TEST_F(ClientRequests, DriverBlocksAreOutOfReachAndSharedMemoryRequestsBehave)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    // The driver's own blocks have no user handle at all.
    for (void* own : {board(0)->VIntrMemory, board(0)->ChannelMemory, board(0)->EventMemory})
        EXPECT_EQ(static_cast<MemoryObject*>(own)->Token, 0u);
    // A failed create leaves word 7 as sent; names without a NUL are refused with 162.
    Words w(10, 0);
    w[1] = dsp;
    Client::put_name(w, 2, "huge");
    w[6] = 0x7FFFFFFF;
    w[7] = 0x7777;
    Client::Reply r = a.call(0x222100, w);
    EXPECT_EQ(r.w[0], statusMemoryUnavailable);
    EXPECT_EQ(r.w[7], 0x7777u);
    std::memset(&w[2], 'x', 16);
    w[6] = 16;
    EXPECT_EQ(a.call(0x222100, w).w[0], statusNameSpaceLengthExceeded);
    auto m = a.memory(dsp, "block", 32);
    ASSERT_EQ(m.first, 0u);
    Client::Reply address = a.call(0x222110, {0, m.second});
    auto* object = static_cast<MemoryObject*>(handle_table().lookup(m.second, kMemoryObjectTag));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(address.w[2], uint32_t(board(0)->MemoryBlockAddress) + object->Offset);
}

TEST_F(ClientRequests, ScatterGatherBufferPublishesItsRunsAndCloseUnlocksIt)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    const uint64_t locked = kernel::mapping_live().locked_pages;
    LowBuffer buffer(4 * 4096, a.process());
    auto sg = a.sgbuffer(dsp, "frames", buffer.data + 0x800, 3 * 4096);
    ASSERT_EQ(sg.first, 0u);
    EXPECT_GT(kernel::mapping_live().locked_pages, locked);
    // The record is a shared memory "5\frames": count, size, then the runs covering the buffer.
    DSPManDevice* d = board(0);
    const uint8_t* table = d->NameSpaceSharedKernel;
    int32_t instance = -1;
    int names = 0;
    for (uint32_t slot = 0; slot < 64; ++slot) {
        uint32_t type = 0;
        std::memcpy(&type, table + slot * 24, 4);
        const char* name = reinterpret_cast<const char*>(table + slot * 24 + 8);
        if (type == kNameTypeMemory && std::strcmp(name, "5\\frames") == 0)
            std::memcpy(&instance, table + slot * 24 + 4, 4);
        names += type == kNameTypeSGBuffer && std::strcmp(name, "frames") == 0;
    }
    EXPECT_EQ(names, 1);
    ASSERT_GE(instance, 0);
    uint32_t offset = 0, size = 0;
    std::memcpy(&offset, d->MemorySharedKernel + instance * 8, 4);
    std::memcpy(&size, d->MemorySharedKernel + instance * 8 + 4, 4);
    const auto* record = reinterpret_cast<const uint32_t*>(d->MemoryBlock + offset);
    ASSERT_GE(record[0], 1u);
    EXPECT_EQ(size, 8 + 8 * record[0]);
    EXPECT_EQ(record[1], 3u * 4096);
    uint32_t total = 0;
    for (uint32_t i = 0; i < record[0]; ++i)
        total += record[3 + 2 * i];
    EXPECT_EQ(total, 3u * 4096);
    // A name whose record name would not fit: 162, nothing locked.
    const uint64_t with_one = kernel::mapping_live().locked_pages;
    EXPECT_EQ(a.sgbuffer(dsp, "fourteen-chars", buffer.data, 10).first, statusNameSpaceLengthExceeded);
    EXPECT_EQ(a.sgbuffer(dsp, "empty", buffer.data, 0).first, statusSGBufferPageTableSizeFail);
    // Pages the process never mapped, or a range that runs past 4 GB, cannot be locked.
    EXPECT_EQ(a.sgbuffer(dsp, "nothing", reinterpret_cast<void*>(0x60000000), 4096).first,
              statusSGBufferPageLockingFail);
    EXPECT_EQ(a.sgbuffer(dsp, "wraps", reinterpret_cast<void*>(0xFFFFF000), 0x2000).first,
              statusSGBufferPageLockingFail);
    EXPECT_EQ(a.sgbuffer(dsp, "past", buffer.data + 4096, 4 * 4096).first, statusSGBufferPageLockingFail);
    EXPECT_EQ(kernel::mapping_live().locked_pages, with_one);
    // The record cannot be destroyed as a memory: it has no client handle.
    a.close();
    EXPECT_EQ(kernel::mapping_live().locked_pages, locked);
    for (uint32_t slot = 0; slot < 64; ++slot) {
        uint32_t type = 0;
        std::memcpy(&type, table + slot * 24, 4);
        EXPECT_TRUE(type == 0 || type == kNameTypeChannel || type == kNameTypeEvent ||
                    (type == kNameTypeMemory &&
                     std::strncmp(reinterpret_cast<const char*>(table + slot * 24 + 8), "DSPMan", 6) == 0))
            << slot;
    }
}

// A scatter-gather buffer is made outside the client lock. Its owner may declare the DSP image of
// the other byte order and start the DSP between the writing of the record and the listing of the
// buffer (the start's reset of the records does not see it yet): the record still ends in the
// order of the DSP that runs.
std::atomic<int> made_stage{0}; // 1: the creation paused at its record; 2: let it go on

void pause_creation_at_its_record(const std::string& line)
{
    if (line.find("sgbufferCreate:EntryCount") == std::string::npos)
        return;
    made_stage.store(1);
    while (made_stage.load() < 2)
        std::this_thread::yield();
}

TEST_F(ClientRequests, ScatterGatherRecordFollowsTheByteOrderSetWhileItWasMade)
{
    Client owner("owner"), maker("maker");
    ASSERT_EQ(owner.open(), STATUS_SUCCESS);
    ASSERT_EQ(maker.open(), STATUS_SUCCESS);
    const uint32_t dsp = owner.dsp_open();
    LowBuffer buffer(2 * 4096, maker.process());
    made_stage.store(0);
    kernel::debugger::set_watch(pause_creation_at_its_record);
    std::pair<uint32_t, uint32_t> sg{};
    std::thread creator([&] { sg = maker.sgbuffer(dsp, "late", buffer.data + 0x100, 4096); });
    while (made_stage.load() < 1)
        std::this_thread::yield();
    EXPECT_EQ(owner.status(0x22204C, {0, dsp, 2, 1, 0}), 0u);
    EXPECT_EQ(owner.status(0x222050, {0, dsp}), 0u);
    made_stage.store(2);
    creator.join();
    kernel::debugger::set_watch(nullptr);
    ASSERT_EQ(sg.first, 0u);
    auto* b = static_cast<SGBuffer*>(handle_table().lookup(sg.second, kSGBufferObjectTag));
    ASSERT_NE(b, nullptr);
    const auto* record = reinterpret_cast<const uint32_t*>(b->Record);
    ASSERT_GE(b->EntryCount, 1u);
    EXPECT_EQ(record[0], byte_reversed(b->EntryCount));
    EXPECT_EQ(record[1], byte_reversed(4096));
    for (uint32_t i = 0; i < b->EntryCount; ++i) {
        EXPECT_EQ(record[2 + 2 * i], byte_reversed(halGetDspAddress(board(0)->Hal, b->Entries[i].Address)));
        EXPECT_EQ(record[3 + 2 * i], byte_reversed(b->Entries[i].Length));
    }
    const auto* table = reinterpret_cast<const uint32_t*>(board(0)->MemorySharedKernel);
    EXPECT_EQ(table[2 * b->RecordMemory->Instance], byte_reversed(b->RecordMemory->Offset));
}

// Requests that run outside the client lock, racing one another and the owner's requests under
// it: scatter-gather creations of two clients (each makes its record's shared memory), the owner
// switching the byte order, and address translations by two clients, one of them on two threads.
// Run under ThreadSanitizer as well.
TEST_F(ClientRequests, RequestsOutsideTheClientLockRaceCleanly)
{
    Client owner("owner"), b("b"), c("c");
    ASSERT_EQ(owner.open(), STATUS_SUCCESS);
    ASSERT_EQ(b.open(), STATUS_SUCCESS);
    ASSERT_EQ(c.open(), STATUS_SUCCESS);
    const uint32_t dsp = owner.dsp_open();
    LowBuffer b_buffer(2 * 4096, b.process()), c_buffer(2 * 4096, c.process());
    constexpr int kRounds = 120;
    std::atomic<int> makers_done{0};
    std::vector<std::thread> threads;
    for (auto [maker, buffer] : {std::pair{&b, &b_buffer}, std::pair{&c, &c_buffer}})
        threads.emplace_back([&, maker, buffer] {
            for (int i = 0; i < kRounds; ++i) {
                auto sg = maker->sgbuffer(dsp, maker->process().name().c_str(), buffer->data, 4096);
                EXPECT_EQ(sg.first, 0u);
                EXPECT_EQ(maker->status(0x222144, {0, sg.second}), 0u);
            }
            makers_done.fetch_add(1);
        });
    threads.emplace_back([&] {
        for (uint32_t order = 1; makers_done.load() < 2; order = 3 - order)
            EXPECT_EQ(owner.status(0x22204C, {0, dsp, order, 1, 0}), 0u);
    });
    // Each translation gives the caller's own address: one of its two threads' for c.
    auto translator = [&](Client& client, uint8_t* memory, uint32_t mine, uint32_t other) {
        return std::thread([&, memory, mine, other] {
            while (makers_done.load() < 2) {
                const uint32_t offset = client.translate(memory + mine, 64) & 0xFFF;
                EXPECT_TRUE(offset == mine || offset == other) << std::hex << offset;
            }
        });
    };
    threads.push_back(translator(b, b_buffer.data, 0x100, 0x100));
    threads.push_back(translator(c, c_buffer.data, 0x200, 0x300));
    threads.push_back(translator(c, c_buffer.data, 0x300, 0x200));
    for (std::thread& t : threads)
        t.join();
}

// A record of the second marker at 0x4000 of the board's SDRAM: a wrapped buffer of 0x100 bytes at
// 0x8000 with 0x20 written; the parts the log find answers for it (offsets from the SDRAM).
void put_log_record(const vboard::Board& board)
{
    uint8_t* sdram = board.sdram();
    std::memcpy(sdram + 0x4000, kTargetLogMarker2, sizeof(kTargetLogMarker2));
    const uint32_t words[] = {1, 0, 0x100, 0x20, board.sdram_phys() + 0x8000};
    std::memcpy(sdram + 0x4000 + kLogRecordWrapped, words, sizeof(words));
}
const Words kLogRecordParts = {0x8020, 0xE0, 0x8000, 0x20};

// The debug text search reads the board's SDRAM only while the board is awake and there: asleep,
// its SDRAM went with its power and nothing is found whatever it holds; going away, the request
// is refused as for a stopped or removed board.
TEST_F(ClientRequests, TargetLogFindReadsOnlyAnAwakeBoardThatIsThere)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    struct Row
    {
        const char* name;
        NTSTATUS (*happen)(PnpManager& pnp);
        uint32_t status;
    };
    const Row rows[] = {
        {"awake", [](PnpManager&) { return STATUS_SUCCESS; }, 0},
        {"asleep", [](PnpManager& pnp) { return pnp.set_device_power(0, PowerDeviceD3); }, 145},
        {"awake again", [](PnpManager& pnp) { return pnp.set_device_power(0, PowerDeviceD0); }, 0},
        {"surprise-removed", [](PnpManager& pnp) { return pnp.surprise_removal(0); }, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.happen(*pnp_), STATUS_SUCCESS);
        put_log_record(*machine_->boards()[0]);
        const Client::Reply r = a.call(0x222248, {0xAAAA, dsp, 9, 9, 9, 9});
        EXPECT_EQ(r.w[0], row.status);
        const Words untouched = {9, 9, 9, 9};
        EXPECT_EQ(Words(r.w.begin() + 2, r.w.end()), row.status == 0 ? kLogRecordParts : untouched);
    }
    EXPECT_EQ(a.status(0x222048, {0, dsp}), 0u);
}

class SdramOnDemand : public ClientRequests
{
protected:
    void SetUp() override
    {
        boot("board TOKAQ7\n", kTraceToDebugger + "\"MapSDRAM\"=dword:00000000\n");
        start_all();
    }
};

// Without the SDRAM mapped at open, a search maps it for its own time only, and leaves a view that
// a client mapped on request as it was.
TEST_F(SdramOnDemand, TargetLogFindMapsTheSdramForItsSearchOnly)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    HalObject* hal = board(0)->Hal;
    put_log_record(*machine_->boards()[0]);
    for (bool viewed : {false, true}) {
        SCOPED_TRACE(viewed ? "a client's view mapped" : "no view");
        if (viewed) {
            ASSERT_EQ(a.status(0x2222C8, {0, dsp}), 0u);
        }
        const Client::Reply r = a.call(0x222248, {0, dsp});
        EXPECT_EQ(r.w[0], 0u);
        EXPECT_EQ(Words(r.w.begin() + 2, r.w.end()), kLogRecordParts);
        EXPECT_EQ(hal->SDRAMMapCount, viewed ? 1 : 0);
        EXPECT_EQ(hal->SDRAMAddrKernel != nullptr, viewed);
    }
    EXPECT_EQ(a.status(0x2222CC, {0, dsp}), 0u);
    EXPECT_EQ(hal->SDRAMMapCount, 0);
}

// A search of the whole SDRAM (no record in it) holds no lock that other clients' requests or the
// Plug and Play requests wait for.
std::atomic<int> lock_free_while_searching{-1};

void try_the_client_lock_while_searching(const std::string& line)
{
    if (line.find("dspman:targetLogFind:SDRAM") == std::string::npos)
        return;
    std::thread other([] {
        const bool got = client_lock().try_lock();
        if (got)
            client_lock().unlock();
        lock_free_while_searching.store(got ? 1 : 0);
    });
    other.join();
}

TEST_F(ClientRequests, TargetLogFindSearchesOutsideTheClientLock)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    lock_free_while_searching.store(-1);
    kernel::debugger::set_watch(try_the_client_lock_while_searching);
    const Client::Reply r = a.call(0x222240, {0, dsp});
    kernel::debugger::set_watch(nullptr);
    EXPECT_EQ(r.w[0], statusDebugNoDebugInformation);
    EXPECT_EQ(lock_free_while_searching.load(), 1);
}

// Searches (of the whole SDRAM: it holds no record) racing the board's sleep and wake, then its
// removal: the bus driver wipes the SDRAM as it powers the board down, and the removal unmaps it,
// neither while a search reads it. Run under ThreadSanitizer as well.
TEST_F(ClientRequests, TargetLogFindsRacingSleepWakeAndRemoval)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = board(0)->Handle;
    std::atomic<bool> done{false};
    std::atomic<int> searches{0};
    std::thread finder([&] {
        while (!done.load()) {
            const uint32_t status = a.call(searches.fetch_add(1) % 2 ? 0x222240 : 0x222248, {0, dsp}).w[0];
            EXPECT_TRUE(status == statusDebugNoDebugInformation || status == statusInvalidHandle ||
                        status == statusBoardStoppedOrRemoved)
                << status;
        }
    });
    for (int i = 0; i < 8; ++i) {
        const int before = searches.load();
        while (searches.load() < before + 2)
            std::this_thread::yield();
        ASSERT_EQ(pnp_->set_system_power(PowerSystemSleeping3), STATUS_SUCCESS);
        ASSERT_EQ(pnp_->set_system_power(PowerSystemWorking), STATUS_SUCCESS);
    }
    ASSERT_EQ(pnp_->query_remove(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->remove(0), STATUS_SUCCESS);
    done.store(true);
    finder.join();
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
}

// The DSP signals the event "D0E0" through the real interrupt path: handshake, ISR, deferred call.
TEST_F(ClientRequests, DspSignalReachesTheProcessEventThroughTheInterrupt)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    ASSERT_EQ(a.status(0x222050, {0, dsp}), 0u);
    Words w(9, 0);
    w[1] = dsp;
    Client::put_name(w, 2, "D0E0");
    w[6] = a.event_handle();
    w[7] = kSyncObjectUserEvent;
    Client::Reply r = a.call(0x222280, w);
    ASSERT_EQ(r.w[0], 0u);
    auto* e = static_cast<Event*>(handle_table().lookup(r.w[8], kEventObjectTag));
    ASSERT_NE(e, nullptr);
    DSPManDevice* d = board(0);
    auto* events = static_cast<MemoryObject*>(d->EventMemory)->Data;
    auto* vintrs = static_cast<MemoryObject*>(d->VIntrMemory)->Data;
    const uint32_t count = dspman_global()->Settings.EventCount;
    const uint32_t vcount = dspman_global()->Settings.VIntrCount;
    reinterpret_cast<uint32_t*>(events + 8 * count + 8 * e->Number)[0] += 3;
    reinterpret_cast<uint32_t*>(vintrs + 8 * vcount + 8)[0] += 1;
    ASSERT_TRUE(regs_[0]->dsp_raise_host_interrupt(dspman_global()->Settings.PCIInterruptNumber,
                                                   reinterpret_cast<uint32_t*>(d->HalSharedKernel), false));
    KeFlushQueuedDpcs();
    EXPECT_TRUE(a.event_set(w[6]));
    EXPECT_EQ(reinterpret_cast<uint32_t*>(events + 8 * count + 8 * e->Number)[1], 3u);
}

// Removing a board retires every client's views of it and its objects on it.
TEST_F(ClientRequests, BoardRemovalRetiresClientViews)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    auto m = a.memory(dsp, "m", 64);
    ASSERT_EQ(m.first, 0u);
    // Opens are refused while a removal is pending, and the pending query waits for no one.
    EXPECT_NE(pnp_->query_remove(0), STATUS_SUCCESS); // the DSP is open
    ASSERT_EQ(a.status(0x222048, {0, dsp}), 0u);
    ASSERT_EQ(pnp_->query_remove(0), STATUS_SUCCESS);
    EXPECT_EQ(a.call(0x222044, {0, 0}).w[0], 20u);
    ASSERT_EQ(pnp_->remove(0), STATUS_SUCCESS);
    EXPECT_EQ(a.process().view_count(), 0u);
    EXPECT_EQ(handle_table().lookup(m.second, kMemoryObjectTag), nullptr);
    EXPECT_EQ(a.status(0x222060, {0, dsp}), 1u);
    a.close();
}

// After a surprise removal new opens are refused, and the removal's teardown waits for the last
// DSP close of the clients that still hold the board.
TEST_F(ClientRequests, RemovalAfterSurpriseRemovalWaitsForTheLastDspClose)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    ASSERT_EQ(pnp_->surprise_removal(0), STATUS_SUCCESS);
    EXPECT_EQ(a.call(0x222044, {0, 0}).w[0], 20u);
    EXPECT_EQ(a.call(0x2221C0, {0, dsp, 1}).w[5], 1u);
    std::thread remover([&] { EXPECT_EQ(pnp_->remove(0), STATUS_SUCCESS); });
    EXPECT_EQ(a.status(0x222048, {0, dsp}), 0u);
    remover.join();
    EXPECT_EQ(board(0), nullptr);
    EXPECT_EQ(a.process().view_count(), 0u);
    a.close();
}

// A scatter-gather creation locks its pages outside the client lock. Paused there (at its record's
// trace line) while the board is removed, it must not be freed under it by the removal: the
// removal waits for it, the buffer is discarded, and the request answers 20.
std::atomic<int> race_stage{0}; // 1: the creation is paused; 2: the removal waits for it, or is done

void pause_creation_for_the_removal(const std::string& line)
{
    if (line.find("sgbufferCreate:EntryCount") != std::string::npos) {
        race_stage.store(1);
        while (race_stage.load() < 2)
            std::this_thread::yield();
    } else if (line.find("dspmanRetireBoardClients:sgbufferCreate:Wait") != std::string::npos) {
        race_stage.store(2);
    }
}

TEST_F(ClientRequests, ScatterGatherCreationRacingARemovalIsDiscarded)
{
    Client a("a");
    ASSERT_EQ(a.open(), STATUS_SUCCESS);
    const uint32_t dsp = a.dsp_open();
    ASSERT_EQ(a.status(0x222048, {0, dsp}), 0u);
    const uint64_t locked = kernel::mapping_live().locked_pages;
    LowBuffer buffer(2 * 4096, a.process());
    ASSERT_EQ(pnp_->query_remove(0), STATUS_SUCCESS);
    race_stage.store(0);
    kernel::debugger::set_watch(pause_creation_for_the_removal);
    std::pair<uint32_t, uint32_t> sg{};
    std::thread creator([&] { sg = a.sgbuffer(dsp, "race", buffer.data, 4096); });
    while (race_stage.load() < 1)
        std::this_thread::yield();
    std::thread remover([&] {
        EXPECT_EQ(pnp_->remove(0), STATUS_SUCCESS);
        race_stage.store(2);
    });
    remover.join();
    creator.join();
    kernel::debugger::set_watch(nullptr);
    EXPECT_EQ(sg.first, statusBoardStoppedOrRemoved);
    EXPECT_EQ(board(0), nullptr);
    EXPECT_EQ(kernel::mapping_live().locked_pages, locked);
    a.close();
}

// Three client processes open and close the control device (with or without objects on the
// board) while the Plug and Play manager takes board 0 away and brings it back: an open sees the
// board whole or not at all, and every close leaves its process without a view, whether the open
// found the board or not. The teardown is held for a moment halfway, at the release of the
// board's last driver memory, until a client's open has gone through (or could not): an open that
// got in there would map memory that is about to be freed.
std::atomic<std::thread::id> teardown_thread;
std::atomic<int> opens_done{0};

void hold_the_teardown_for_an_open(const std::string& line)
{
    if (std::this_thread::get_id() != teardown_thread.load() ||
        line.find("namespaceDestroy") == std::string::npos ||
        line.find("Name[DSPManVIntr]") == std::string::npos)
        return;
    const int seen = opens_done.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (opens_done.load() == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

struct BoardCycle
{
    const char* name;
    bool objects; // each client also opens the DSP and makes a memory and an event on it
    void (*run)(PnpManager& pnp);
};

const BoardCycle kBoardCycles[] = {
    {"remove, add, start", false,
     [](PnpManager& pnp) {
         ASSERT_EQ(pnp.remove(0), STATUS_SUCCESS);
         ASSERT_EQ(pnp.add_device(0), STATUS_SUCCESS);
         ASSERT_EQ(pnp.start(0), STATUS_SUCCESS);
     }},
    {"query stop, stop, start", false,
     [](PnpManager& pnp) {
         ASSERT_EQ(pnp.query_stop(0), STATUS_SUCCESS);
         ASSERT_EQ(pnp.stop(0), STATUS_SUCCESS);
         ASSERT_EQ(pnp.start(0), STATUS_SUCCESS);
     }},
    {"query stop, stop, start with objects", true,
     [](PnpManager& pnp) {
         // A client's DSP open refuses the query; the cycle goes on once the clients let go.
         while (pnp.query_stop(0) != STATUS_SUCCESS)
             std::this_thread::yield();
         ASSERT_EQ(pnp.stop(0), STATUS_SUCCESS);
         ASSERT_EQ(pnp.start(0), STATUS_SUCCESS);
     }},
};

class BoardCycles : public ClientRequests
{
protected:
    // Name space lines mark the teardown's progress.
    void SetUp() override
    {
        boot("board TOKAQ7\n", std::string("[") + kServiceKey +
                                   "]\n\"HostTraceType\"=dword:00000002\n"
                                   "\"HostTraceLevelBitmap\"=dword:00000201\n");
        start_all();
    }
};

TEST_F(BoardCycles, OpensAndClosesRacingTheBoardGoingAndComingBack)
{
    teardown_thread.store(std::this_thread::get_id());
    kernel::debugger::set_watch(hold_the_teardown_for_an_open);
    struct Unwatch
    {
        ~Unwatch() { kernel::debugger::set_watch(nullptr); }
    } unwatch;
    for (const BoardCycle& cycle : kBoardCycles) {
        SCOPED_TRACE(cycle.name);
        const uint64_t views = kernel::mapping_live().user_views;
        std::atomic<bool> done{false};
        std::vector<std::thread> clients;
        for (int t = 0; t < 3; ++t) {
            clients.emplace_back([&, t] {
                const std::string name = std::to_string(t);
                Client c(std::string("racer").append(name));
                while (!done.load()) {
                    const NTSTATUS opened = c.open();
                    opens_done.fetch_add(1);
                    if (opened == STATUS_SUCCESS && cycle.objects) {
                        Client::Reply r = c.call(0x222044, {0, 0});
                        if (r.w[0] == 0) {
                            c.memory(r.w[2], std::string("m").append(name).c_str(), 64);
                            c.event(r.w[2], std::string("e").append(name).c_str());
                            c.call(0x222048, {0, r.w[2]});
                        }
                    }
                    c.close();
                    EXPECT_EQ(c.process().view_count(), 0u);
                }
            });
        }
        for (int i = 0; i < 10 && !HasFatalFailure(); ++i)
            cycle.run(*pnp_);
        done.store(true);
        for (std::thread& t : clients)
            t.join();
        EXPECT_EQ(kernel::mapping_live().user_views, views);
        ASSERT_NE(board(0), nullptr);
        EXPECT_EQ(board(0)->References, 0);
        EXPECT_EQ(dspman_global()->BoardCount, 1u);
    }
}

// A client process ends (the kernel closes its files) while two of its threads open the DSP, and
// the board is stopped and started, or removed and added, whenever a query lets it. A request
// under way when the files are closed must not leave a DSP open behind: once the process is gone
// the board accepts the next query-stop or query-remove.
TEST_F(ClientRequests, ProcessEndedMidRequestLeavesNoDspOpenBehind)
{
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        Client c(std::string("ending").append(std::to_string(round)));
        ASSERT_EQ(c.open(), STATUS_SUCCESS);
        std::atomic<int> opens{0};
        std::atomic<bool> ended{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&c, &opens, file = c.file()] {
                // Until the file is gone; each open is kept, as a process that dies holds it.
                for (;;) {
                    const Client::Reply r = c.call(0x222044, {0, 0}, 12, nullptr, file);
                    if (r.status != STATUS_SUCCESS)
                        return;
                    opens.fetch_add(r.w[0] == 0 ? 1 : 0);
                }
            });
        while (opens.load() < 2)
            std::this_thread::yield();
        // Queries while the process ends, until one is let through (a bounded number after the
        // end); every other round that one goes all the way.
        const bool stops = round % 2 == 0, all_the_way = round % 4 < 2;
        threads.emplace_back([&] {
            for (int after_end = 0; after_end < 1000; after_end += ended.load() ? 1 : 0) {
                if ((stops ? pnp_->query_stop(0) : pnp_->query_remove(0)) != STATUS_SUCCESS)
                    continue;
                if (!all_the_way) {
                    EXPECT_EQ(stops ? pnp_->cancel_stop(0) : pnp_->cancel_remove(0), STATUS_SUCCESS);
                } else if (stops) {
                    EXPECT_EQ(pnp_->stop(0), STATUS_SUCCESS);
                    EXPECT_EQ(pnp_->start(0), STATUS_SUCCESS);
                } else {
                    EXPECT_EQ(pnp_->remove(0), STATUS_SUCCESS);
                    EXPECT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
                    EXPECT_EQ(pnp_->start(0), STATUS_SUCCESS);
                }
                return;
            }
        });
        EXPECT_EQ(c.end_process(), 1u);
        ended.store(true);
        for (std::thread& t : threads)
            t.join();
        DSPManDevice* d = board(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->References, 0) << "round " << round;
        EXPECT_EQ(c.process().view_count(), 0u);
        if (d->References != 0) {
            // Let the teardown through after the failure.
            d->References = 0;
            signal_idle(d);
            break;
        }
        if (stops) {
            ASSERT_EQ(pnp_->query_stop(0), STATUS_SUCCESS) << "round " << round;
            ASSERT_EQ(pnp_->cancel_stop(0), STATUS_SUCCESS);
        } else {
            ASSERT_EQ(pnp_->query_remove(0), STATUS_SUCCESS) << "round " << round;
            ASSERT_EQ(pnp_->cancel_remove(0), STATUS_SUCCESS);
        }
    }
    EXPECT_EQ(kernel::files_live(), 0u);
}

} // namespace
} // namespace daq::testing
