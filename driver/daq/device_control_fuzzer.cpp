// The control device's requests come from any process that can open "\\.\TalvoDAQ": random codes,
// buffer sizes and record contents, with handles of its own, of another client and made up. One
// board is started once; another client holds the DSP open with a memory, an event, a message and
// a scatter-gather buffer. Each input opens the device, sends its requests and closes it. The
// driver must answer every request as its row says (or refuse it with no data), never touch the
// other client's objects, and give back at the close everything the input's requests made.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

#include <sys/mman.h>

#include "driver/daq/event_manager.h"
#include "driver/daq/handle_table.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/request_codes.h"
#include "driver/daq/sgbuffer.h"
#include "fuzz/fuzz_input.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/process.h"
#include "platform/kernel/registry.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/machine.h"

namespace {

using namespace daq;
using namespace kernel;

constexpr uint32_t kWords = 40;       // the largest record is 23 words
constexpr uint32_t kMaxSize = 128;    // sizes the input may choose
constexpr uint32_t kMaxRequests = 64; // per input

using Input = qmb::fuzz::ByteInput;

uint32_t token_of(HANDLE h)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

void put_name(uint32_t* w, const char* name)
{
    char field[16] = {};
    std::strncpy(field, name, 15);
    std::memcpy(w, field, 16);
}

// The board, the driver and the other client, made once and kept for the whole run.
struct World
{
    std::unique_ptr<vboard::Machine> machine;
    std::optional<vboard::Machine::Install> install;
    std::vector<std::shared_ptr<vboard::dsp::DspRegisters>> registers;
    std::unique_ptr<PnpManager> pnp;
    Process owner{"owner"};
    Process fuzzer{"fuzzer"};
    FILE_OBJECT* owner_file = nullptr;
    uint32_t dsp = 0;
    uint32_t fuzzer_event = 0;
    struct Owned
    {
        uint32_t token, tag;
    };
    Owned objects[4] = {};
    uint64_t handles = 0, locked_pages = 0;

    uint32_t call(uint32_t code, uint32_t* w, uint32_t size)
    {
        ProcessScope scope(owner);
        ULONG returned = 0;
        if (io_device_control(owner_file, code, w, size, w, size, &returned) != STATUS_SUCCESS)
            std::abort();
        return w[0];
    }

    World()
    {
        machine = std::make_unique<vboard::Machine>(vboard::MachineDescription::parse("board TOKAQ7\n"));
        install.emplace(*machine);
        registers = vboard::dsp::install(*machine);
        // Every setting at its default, with the trace discarded.
        registry::load_text(std::string("[") + kServiceKey + "]\n\"HostTraceType\"=dword:00000000\n");
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        DRIVER_OBJECT* driver = load_driver("HLKDAQ", DriverEntry, kServiceKey, &status);
        if (!driver)
            std::abort();
        std::vector<PciIdentity> ids(board_identities().begin(), board_identities().end());
        pnp = std::make_unique<PnpManager>(driver, ids);
        if (pnp->count() != 1 || pnp->add_device(0) != STATUS_SUCCESS || pnp->start(0) != STATUS_SUCCESS)
            std::abort();
        {
            ProcessScope scope(owner);
            if (io_open(kUserDeviceName, &owner_file) != STATUS_SUCCESS)
                std::abort();
        }
        uint32_t w[kWords] = {};
        if (call(0x222044, w, 12) != 0)
            std::abort();
        dsp = w[2];
        const HANDLE owner_event = owner.create_event(true, false);
        std::memset(w, 0, sizeof(w));
        w[1] = dsp;
        put_name(&w[2], "mem");
        w[6] = 256;
        if (call(0x222100, w, 40) != 0)
            std::abort();
        objects[0] = {w[9], kMemoryObjectTag};
        for (auto [code, name, tag, at] : {std::tuple{0x222280u, "evt", kEventObjectTag, 1},
                                           std::tuple{0x2220C0u, "msg", kMessageObjectTag, 2}}) {
            std::memset(w, 0, sizeof(w));
            w[1] = dsp;
            put_name(&w[2], name);
            w[6] = token_of(owner_event);
            w[7] = kSyncObjectUserEvent;
            if (call(code, w, 36) != 0)
                std::abort();
            objects[at] = {w[8], tag};
        }
        // A buffer below 4 GB, as the request's 32-bit address word needs.
        void* buffer =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (buffer == MAP_FAILED)
            std::abort();
        // The driver locks only what the calling process has mapped.
        owner.map_user(reinterpret_cast<uintptr_t>(buffer), 4096);
        std::memset(w, 0, sizeof(w));
        w[1] = dsp;
        put_name(&w[2], "sg");
        w[6] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
        w[7] = 4096;
        if (call(0x222140, w, 40) != 0)
            std::abort();
        objects[3] = {w[9], kSGBufferObjectTag};
        fuzzer_event = token_of(fuzzer.create_event(true, false));
        handles = handle_table().live();
        locked_pages = mapping_live().locked_pages;
    }

    void check_owner_intact() const
    {
        for (const Owned& o : objects)
            if (!handle_table().lookup(o.token, o.tag))
                std::abort();
        if (!handle_table().lookup(dsp, kDspHandleTag))
            std::abort();
    }
};

World& world()
{
    static World& w = *new World;
    return w;
}

// Word 1 of a request: as the input wrote it, or a handle the driver knows.
uint32_t chosen_handle(World& w, uint8_t choice, uint32_t written, uint32_t last_returned)
{
    switch (choice % 8) {
    case 1:
        return w.dsp;
    case 2:
    case 3:
    case 4:
    case 5:
        return w.objects[choice % 8 - 2].token; // the other client's objects
    case 6:
        return last_returned;
    case 7:
        return 0;
    default:
        return written;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& w = world();
    ProcessScope scope(w.fuzzer);
    FILE_OBJECT* file = nullptr;
    if (io_open(kUserDeviceName, &file) != STATUS_SUCCESS)
        std::abort();
    const auto table = request_table();
    Input in{data, size};
    uint32_t last_returned = 0;
    for (uint32_t n = 0; n < kMaxRequests && in.more(); ++n) {
        // Which code: a row of the table, or any code at all.
        const uint8_t op = in.byte();
        const bool any_code = op % (table.size() + 1) == table.size();
        const uint32_t code = any_code ? in.word() : table[op % (table.size() + 1)].code;
        const RequestRow* row = request_row(code);
        // The sizes: the row's own, or chosen by the input.
        const uint8_t sizes = in.byte();
        uint32_t in_size = row ? row->input_size : 8, out_size = row ? row->output_size : 8;
        if ((sizes & 0x80) || in_size == kVariableSize || out_size == kVariableSize) {
            in_size = in.byte() % (kMaxSize + 1);
            out_size = in.byte() % (kMaxSize + 1);
        }
        const uint8_t handles = in.byte();
        uint32_t words[kWords] = {};
        const uint32_t bytes = in.byte() % (kMaxSize + 1);
        for (uint32_t i = 0; i < bytes; ++i)
            reinterpret_cast<uint8_t*>(words)[i] = in.byte();
        words[1] = chosen_handle(w, handles, words[1], last_returned);
        if (handles & 0x08) { // a synchronisation object of the caller's own
            words[6] = w.fuzzer_event;
            words[7] = kSyncObjectUserEvent;
        }

        ULONG returned = 0;
        const NTSTATUS status = io_device_control(file, code, words, in_size, words, out_size, &returned);
        if (returned > out_size)
            std::abort();
        if (!row && (status == STATUS_SUCCESS || returned != 0))
            std::abort(); // an unknown code is refused with no data
        if (row && row->input_size != kVariableSize &&
            (in_size < row->input_size || out_size < row->output_size) && status == STATUS_SUCCESS)
            std::abort(); // a short buffer is refused
        if (row && row->output_size != kVariableSize && status == STATUS_SUCCESS &&
            returned != row->output_size)
            std::abort(); // a known code returns its record's size
        // The handle a create or open request gave back, for the requests that follow.
        for (uint32_t at : {9u, 8u, 2u})
            if (status == STATUS_SUCCESS && returned >= 4 * at + 4 && words[0] == 0 && words[at]) {
                last_returned = words[at];
                break;
            }
        w.check_owner_intact();
    }
    if (io_close(file) != STATUS_SUCCESS)
        std::abort();
    // Everything this client made went with its close; the other client's objects stayed.
    w.check_owner_intact();
    if (handle_table().live() != w.handles || mapping_live().locked_pages != w.locked_pages)
        std::abort();
    return 0;
}
