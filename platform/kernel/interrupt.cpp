/*
 * Driver interrupt objects are connected to the virtual machine's interrupt lines. A global book
 * maps each vector to a shared Line that holds one machine connection and the list of its objects.
 * A delivery walks that list under the line's recursive lock, raising to each object's level,
 * until one routine claims it. KeSynchronizeExecution takes the same lock, so it excludes that
 * line's service routines. Counts of connected objects and unclaimed deliveries are kept for
 * tests.
 */
#include "platform/kernel/interrupt.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "vboard/machine.h"

namespace kernel {

// The line field holds the vector given to IoConnectInterrupt, and it is the key used to find the
// Line again.
struct KINTERRUPT
{
    PKSERVICE_ROUTINE routine;
    void* context;
    ULONG line;
    KIRQL irql;
    bool shared;
};

namespace {

// One connection to the machine per line and machine; the routines of all objects on it are
// offered each delivery under the line's lock, which is also what KeSynchronizeExecution takes.
struct Line
{
    // The mutex is recursive so a service routine that calls KeSynchronizeExecution on its own
    // line, on the delivering thread, does not deadlock.
    std::recursive_mutex lock;
    std::vector<KINTERRUPT*> objects;
    vboard::Machine* machine = nullptr;
    uint64_t connection = 0;
};

struct InterruptBook
{
    std::mutex mutex;
    std::map<ULONG, std::shared_ptr<Line>> lines;
    std::atomic<uint64_t> connected{0};
    std::atomic<uint64_t> unclaimed{0};
};

InterruptBook& book()
{
    // The book is never destroyed, so disconnects during static destruction still find it.
    static InterruptBook& b = *new InterruptBook;
    return b;
}

void deliver(const std::shared_ptr<Line>& line)
{
    std::lock_guard<std::recursive_mutex> guard(line->lock);
    bool claimed = false;
    for (KINTERRUPT* object : line->objects) {
        IrqlScope level(object->irql);
        if (object->routine(object, object->context)) {
            claimed = true;
            // The first routine that claims the interrupt ends the delivery, and objects later in
            // the list are not offered it.
            break;
        }
    }
    if (!claimed)
        book().unclaimed.fetch_add(1);
}

} // namespace

NTSTATUS IoConnectInterrupt(KINTERRUPT** interrupt, PKSERVICE_ROUTINE routine, void* context, KSPIN_LOCK*,
                            ULONG vector, KIRQL irql, KIRQL, KINTERRUPT_MODE, BOOLEAN shared, KAFFINITY,
                            BOOLEAN)
{
    check_irql_at_most(PASSIVE_LEVEL, "IoConnectInterrupt");
    *interrupt = nullptr;
    if (fault::point("IoConnectInterrupt"))
        return STATUS_INSUFFICIENT_RESOURCES;
    // A level at or below dispatch level is rejected before anything is allocated.
    if (irql <= DISPATCH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    auto* object =
        static_cast<KINTERRUPT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KINTERRUPT), make_tag("Intr")));
    if (!object)
        return STATUS_INSUFFICIENT_RESOURCES;
    *object = KINTERRUPT{routine, context, vector, irql, shared != FALSE};

    vboard::Machine& machine = vboard::Machine::instance();
    std::shared_ptr<Line> line;
    bool connect = false;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        auto& slot = book().lines[vector];
        // A Line left from a different machine instance is replaced, so each machine gets its own
        // connection.
        if (!slot || slot->machine != &machine) {
            slot = std::make_shared<Line>();
            slot->machine = &machine;
            connect = true;
        }
        line = slot;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(line->lock);
        for (KINTERRUPT* other : line->objects) {
            // Joining a line that already has objects requires the new object and every existing
            // one to be shared; otherwise the allocation is released and the call fails.
            if (!other->shared || !shared) {
                ExFreePool(object);
                return STATUS_INVALID_PARAMETER;
            }
        }
        line->objects.push_back(object);
    }
    if (connect) {
        // The machine's callback holds only a weak reference, so it does not keep a removed Line
        // alive, and a late delivery after removal does nothing.
        std::weak_ptr<Line> weak = line;
        line->connection = machine.interrupts().connect(vector, [weak] {
            if (auto l = weak.lock())
                deliver(l);
        });
    }
    book().connected.fetch_add(1);
    *interrupt = object;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(KINTERRUPT* interrupt)
{
    if (!interrupt)
        return;
    std::shared_ptr<Line> line;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        auto it = book().lines.find(interrupt->line);
        if (it != book().lines.end())
            line = it->second;
    }
    bool last = false;
    if (line) {
        std::lock_guard<std::recursive_mutex> guard(line->lock);
        std::erase(line->objects, interrupt);
        last = line->objects.empty();
    }
    if (last) {
        // The book entry is erased only if it still points at this Line, since a reconnect may
        // have replaced it.
        line->machine->interrupts().disconnect(line->connection);
        std::lock_guard<std::mutex> lock(book().mutex);
        auto it = book().lines.find(interrupt->line);
        if (it != book().lines.end() && it->second == line)
            book().lines.erase(it);
    }
    book().connected.fetch_sub(1);
    ExFreePool(interrupt);
}

BOOLEAN KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE routine, void* context)
{
    std::shared_ptr<Line> line;
    {
        std::lock_guard<std::mutex> lock(book().mutex);
        auto it = book().lines.find(interrupt->line);
        if (it != book().lines.end())
            line = it->second;
    }
    // With no Line for the vector, the routine runs directly, with no lock and no level change.
    if (!line)
        return routine(context);
    std::lock_guard<std::recursive_mutex> guard(line->lock);
    IrqlScope level(interrupt->irql);
    return routine(context);
}

uint64_t interrupts_connected()
{
    return book().connected.load();
}
uint64_t interrupts_unclaimed()
{
    return book().unclaimed.load();
}

} // namespace kernel
