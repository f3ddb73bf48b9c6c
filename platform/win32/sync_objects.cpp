// Events, semaphores and mutexes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/objects.h"
#include "platform/win32/paths.h"
#include "platform/win32/sync.h"

namespace win32::detail {
namespace {

class Event final : public Waitable, public EventRef
{
public:
    Event(bool manual, bool initial) : manual_(manual), set_(initial) {}
    Kind kind() const override { return Kind::event; }
    bool ready(DWORD) override { return set_; }
    bool take(DWORD) override
    {
        if (!manual_)
            set_ = false;
        return false;
    }
    void set() override
    {
        std::lock_guard lock(sync_mutex());
        set_ = true;
        notify_waiters();
    }
    void reset() override
    {
        std::lock_guard lock(sync_mutex());
        set_ = false;
    }
    bool is_set() const override
    {
        std::lock_guard lock(sync_mutex());
        return set_;
    }

private:
    const bool manual_;
    bool set_;
};

class Semaphore final : public Waitable
{
public:
    Semaphore(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}
    Kind kind() const override { return Kind::semaphore; }
    bool ready(DWORD) override { return count_ > 0; }
    bool take(DWORD) override
    {
        --count_;
        return false;
    }
    bool release(LONG n, LONG* previous)
    {
        std::lock_guard lock(sync_mutex());
        if (n <= 0 || n > maximum_ - count_) {
            SetLastError(n <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previous)
            *previous = count_;
        count_ += n;
        notify_waiters();
        return true;
    }

private:
    LONG count_;
    const LONG maximum_;
};

// The run directory's lock file of one mutex name. Byte 0: every process that has the name
// open holds a read lock on it (existence). Byte 1: the owning process holds a write lock.
// The locks are open-file-description locks: they vanish when the process that holds them ends
// (which is what makes a dead holder's name and ownership go away), and unlike classic record
// locks they are not dropped when some other descriptor of the same file is closed.
class NameLock
{
public:
    NameLock() = default;
    ~NameLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // drops this description's locks
    }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;

    // Opens the name. Returns false on failure; *existed tells whether another process has it.
    bool open(const std::string& name, bool* existed)
    {
        std::string dir = run_directory();
        if (dir.empty())
            return false;
        std::string path = dir + "/mutex-" + encode(name);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return false;
        // A write lock taken first tells us nobody else has the name; turning it into a read
        // lock is atomic, so no second creator slips in between.
        if (lock(0, F_WRLCK, false)) {
            *existed = false;
            return lock(0, F_RDLCK, false);
        }
        *existed = true;
        return lock(0, F_RDLCK, true); // waits only while a creator is converting its lock
    }
    bool try_own() { return lock(1, F_WRLCK, false); }
    void disown() { lock(1, F_UNLCK, false); }

private:
    static std::string encode(const std::string& name)
    {
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : name) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-')
                out += static_cast<char>(c);
            else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }
    bool lock(off_t byte, short type, bool wait)
    {
        struct flock fl
        {
        };
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = byte;
        fl.l_len = 1;
        for (;;) {
            if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }

    int fd_ = -1;
};

class Mutex final : public Waitable
{
public:
    explicit Mutex(std::unique_ptr<NameLock> name_lock = nullptr) : name_lock_(std::move(name_lock)) {}
    Kind kind() const override { return Kind::mutex; }
    bool polled() const override { return name_lock_ != nullptr; }
    bool ready(DWORD tid) override
    {
        if (owner_ == tid)
            return true;
        if (owner_ != 0)
            return false;
        if (name_lock_ && !file_owned_) {
            if (!name_lock_->try_own())
                return false;
            file_owned_ = true;
        }
        return true;
    }
    bool take(DWORD tid) override
    {
        owner_ = tid;
        ++recursion_;
        return false;
    }
    void untake_probe(DWORD) override
    {
        if (owner_ == 0 && file_owned_) {
            name_lock_->disown();
            file_owned_ = false;
        }
    }
    bool release(DWORD tid)
    {
        std::lock_guard lock(sync_mutex());
        if (owner_ != tid) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--recursion_ == 0) {
            owner_ = 0;
            if (file_owned_) {
                name_lock_->disown();
                file_owned_ = false;
            }
            notify_waiters();
        }
        return true;
    }

private:
    std::unique_ptr<NameLock> name_lock_;
    DWORD owner_ = 0;
    LONG recursion_ = 0;
    bool file_owned_ = false;
};

// Named objects of this process. Entries remember the process that made them, so a child of
// fork does not take its parent's names for its own.
struct NamedEntry
{
    std::weak_ptr<Waitable> object;
    pid_t pid = 0;
};

std::mutex& names_lock()
{
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, NamedEntry>& names()
{
    static auto* n = new std::map<std::string, NamedEntry>;
    return *n;
}

std::shared_ptr<Waitable> find_name(const std::string& name)
{
    auto& table = names();
    auto it = table.find(name);
    if (it == table.end())
        return nullptr;
    if (it->second.pid != ::getpid()) {
        table.erase(it);
        return nullptr;
    }
    auto object = it->second.object.lock();
    if (!object)
        table.erase(it);
    return object;
}

// Opens an existing name of this process, or makes a new object with `make` and records it.
template <class Make> HANDLE create_named(LPCSTR name, Kind kind, Make make)
{
    if (name == nullptr || *name == '\0') {
        auto object = make(nullptr);
        if (!object)
            return nullptr;
        SetLastError(ERROR_SUCCESS);
        return insert_handle(std::move(object));
    }
    std::lock_guard lock(names_lock());
    if (auto existing = find_name(name)) {
        if (existing->kind() != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE h = insert_handle(existing);
        if (h)
            SetLastError(ERROR_ALREADY_EXISTS);
        return h;
    }
    bool existed_elsewhere = false;
    auto object = make(&existed_elsewhere);
    if (!object)
        return nullptr;
    names()[name] = NamedEntry{object, ::getpid()};
    HANDLE h = insert_handle(std::move(object));
    if (h)
        SetLastError(existed_elsewhere ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

} // namespace

std::shared_ptr<EventRef> reference_event_impl(HANDLE handle)
{
    auto object = lookup_as<Event>(handle, Kind::event);
    return object;
}

} // namespace win32::detail

using namespace win32::detail;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name)
{
    return create_named(name, Kind::event, [&](bool*) -> std::shared_ptr<Waitable> {
        return std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE);
    });
}

BOOL SetEvent(HANDLE handle)
{
    auto event = lookup_as<Event>(handle, Kind::event);
    if (!event)
        return FALSE;
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    auto event = lookup_as<Event>(handle, Kind::event);
    if (!event)
        return FALSE;
    event->reset();
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name)
{
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return create_named(name, Kind::semaphore, [&](bool*) -> std::shared_ptr<Waitable> {
        return std::make_shared<Semaphore>(initial_count, maximum_count);
    });
}

BOOL ReleaseSemaphore(HANDLE handle, LONG release_count, LONG* previous_count)
{
    auto semaphore = lookup_as<Semaphore>(handle, Kind::semaphore);
    if (!semaphore)
        return FALSE;
    return semaphore->release(release_count, previous_count) ? TRUE : FALSE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name)
{
    HANDLE h = create_named(name, Kind::mutex, [&](bool* existed) -> std::shared_ptr<Waitable> {
        if (!existed)
            return std::make_shared<Mutex>();
        auto name_lock = std::make_unique<NameLock>();
        if (!name_lock->open(name, existed)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return std::make_shared<Mutex>(std::move(name_lock));
    });
    // As on the original, an initial owner is only granted to the creator of a name.
    if (h && initial_owner && GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD error = GetLastError();
        WaitForSingleObject(h, INFINITE);
        SetLastError(error);
    }
    return h;
}

BOOL ReleaseMutex(HANDLE handle)
{
    auto mutex = lookup_as<Mutex>(handle, Kind::mutex);
    if (!mutex)
        return FALSE;
    return mutex->release(current_thread_id()) ? TRUE : FALSE;
}

std::shared_ptr<win32::EventRef> win32::reference_event(HANDLE handle)
{
    DWORD saved = GetLastError();
    auto event = detail::reference_event_impl(handle);
    SetLastError(saved);
    return event;
}

std::string win32::run_directory()
{
    std::string dir;
    if (const char* env = std::getenv("QMB_RUNDIR"); env && *env)
        dir = env;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        dir = std::string(xdg) + "/qmb";
    else
        dir = "/tmp/qmb-" + std::to_string(::getuid());
    if (!make_directories(dir))
        return {};
    return dir;
}
