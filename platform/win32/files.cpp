// CreateFileA and what it opens: registered devices and plain files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/win32/device_files.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/objects.h"
#include "platform/win32/paths.h"
#include "platform/win32/upper_case.h"

namespace win32 {

// The default for devices that only answer control requests: nothing is read.
BOOL DeviceOpen::read_file(void*, DWORD, DWORD* done)
{
    if (done)
        *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

BOOL DeviceOpen::write_file(const void*, DWORD, DWORD* done)
{
    if (done)
        *done = 0;
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

namespace {

// Openers keyed by the upper-cased name, which makes device lookup case-insensitive.
struct Devices
{
    std::mutex lock;
    std::map<std::string, DeviceOpener> openers;
};

Devices& devices()
{
    static auto* d = new Devices;
    return *d;
}

// A handle's object owns one DeviceOpen, which is destroyed together with it.
class DeviceObject final : public detail::Object
{
public:
    explicit DeviceObject(std::unique_ptr<DeviceOpen> open) : open(std::move(open)) {}
    detail::Kind kind() const override { return detail::Kind::device; }
    std::unique_ptr<DeviceOpen> open;
};

class FileObject final : public detail::Object
{
public:
    explicit FileObject(int fd) : fd(fd) {}
    // The descriptor is closed only when the last reference to the object goes away.
    ~FileObject() override { ::close(fd); }
    detail::Kind kind() const override { return detail::Kind::file; }
    const int fd;
};

// errno values not listed here all map to ERROR_GEN_FAILURE; a directory (EISDIR) counts as access
// denied.
DWORD error_from_errno(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_BAD_PATHNAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// "\\.\NAME" or "//./NAME" -> NAME; anything else -> empty.
std::string device_name(const char* name)
{
    // The characters are tested one at a time and && stops at the first mismatch, so a name
    // shorter than four characters never reads past its terminator. Either slash is accepted at
    // each place, so "\\./COM1" also names a device.
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
        (name[3] == '\\' || name[3] == '/'))
        return name + 4;
    return {};
}

HANDLE open_device(const std::string& name, DWORD access)
{
    // The opener is copied under the lock and called after it is released, so a concurrent
    // unregister cannot destroy the function while it runs.
    DeviceOpener opener;
    {
        auto& d = devices();
        std::lock_guard lock(d.lock);
        auto it = d.openers.find(upper(name));
        if (it != d.openers.end())
            opener = it->second;
    }
    if (!opener) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // This default covers an opener that fails without setting an error; ERROR_SUCCESS is replaced
    // in the same way, so a failure never reports success.
    DWORD error = ERROR_GEN_FAILURE;
    std::unique_ptr<DeviceOpen> open = opener(access, &error);
    if (!open) {
        SetLastError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = detail::insert_handle(std::make_shared<DeviceObject>(std::move(open)));
    if (!h)
        return INVALID_HANDLE_VALUE;
    // The last error is cleared on success.
    SetLastError(ERROR_SUCCESS);
    return h;
}

HANDLE open_file(const char* name, DWORD access, DWORD disposition)
{
    std::string path = host_path(name);
    int flags = O_CLOEXEC;
    bool reads = (access & GENERIC_READ) != 0;
    bool writes = (access & GENERIC_WRITE) != 0;
    // Access with neither read nor write opens read-only; access 0, for example, gets O_RDONLY.
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Truncating needs write access: CREATE_ALWAYS or TRUNCATE_EXISTING with GENERIC_READ alone is
    // refused before the file is touched.
    if ((flags & O_TRUNC) && !writes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Checked before opening, because after an open with O_CREAT the file always exists.
    bool existed = ::access(path.c_str(), F_OK) == 0;
    // The 0644 mode applies only when the file is created, and the umask still reduces it.
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(error_from_errno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st
    {
    };
    // A read-only open of a directory succeeds on the host, so directories are refused here with
    // ERROR_ACCESS_DENIED.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = detail::insert_handle(std::make_shared<FileObject>(fd));
    if (!h) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // As the original: these two dispositions say whether the file was there before.
    SetLastError((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && existed
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

} // namespace

void register_device(const std::string& name, DeviceOpener opener)
{
    auto& d = devices();
    std::lock_guard lock(d.lock);
    // Replacing an opener leaves existing opens alone, since each handle owns its own DeviceOpen.
    d.openers[upper(name)] = std::move(opener);
}

void unregister_device(const std::string& name)
{
    auto& d = devices();
    std::lock_guard lock(d.lock);
    d.openers.erase(upper(name));
}

} // namespace win32

using namespace win32;
using win32::detail::Kind;

HANDLE CreateFileA(LPCSTR name, DWORD desired_access, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creation_disposition, DWORD, HANDLE)
{
    if (name == nullptr || *name == '\0') {
        // A null name is an invalid parameter, while an empty name is a missing path.
        SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string device = device_name(name);
    // A device path never falls back to a plain file; with no opener registered it fails with
    // ERROR_FILE_NOT_FOUND.
    if (!device.empty())
        return open_device(device, desired_access);
    return open_file(name, desired_access, creation_disposition);
}

namespace {

// What ReadFile and WriteFile check before any byte moves: no overlapped I/O, a known handle of
// a file or a device, and a buffer whenever bytes are to move. Null, with the last error set,
// when a check fails.
std::shared_ptr<detail::Object> transfer_target(HANDLE handle, const void* buffer, DWORD size, LPDWORD done,
                                                LPOVERLAPPED overlapped)
{
    // The count is zeroed before any check, so every failure reports zero bytes.
    if (done)
        *done = 0;
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto object = detail::lookup_handle(handle);
    if (!object)
        return nullptr;
    // A null buffer is allowed only when the size is zero.
    if (size > 0 && buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Handles of any other kind, such as wait objects, are refused.
    if (object->kind() != Kind::device && object->kind() != Kind::file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Moves `size` bytes through a file descriptor, again after an interruption. A call that moves
// nothing ends the transfer: `at_nothing_moved` says whether that is a success with fewer bytes
// or a failure (with ERROR_GEN_FAILURE).
template <typename Byte, typename Move>
BOOL transfer_all(Byte* buffer, DWORD size, LPDWORD done, BOOL at_nothing_moved, Move&& move)
{
    size_t total = 0;
    BOOL ok = TRUE;
    while (total < size) {
        ssize_t n = move(buffer + total, size - total);
        // An interrupted call is retried without counting toward the total.
        if (n < 0 && errno == EINTR)
            continue;
        // A negative result is an error. Zero ends the loop as a short success when
        // at_nothing_moved is TRUE, and as ERROR_GEN_FAILURE otherwise.
        if (n < 0 || (n == 0 && !at_nothing_moved)) {
            SetLastError(n < 0 ? error_from_errno(errno) : ERROR_GEN_FAILURE);
            ok = FALSE;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    // The count reports the bytes moved even on failure: writing 100 bytes where the first call
    // moves 60 and the second fails gives *done 60 and FALSE.
    if (done)
        *done = static_cast<DWORD>(total);
    return ok;
}

} // namespace

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    auto object = transfer_target(handle, buffer, size, done, overlapped);
    if (!object)
        return FALSE;
    // Device reads are handed entirely to the open; without an override they fail with
    // ERROR_INVALID_FUNCTION.
    if (object->kind() == Kind::device)
        return static_cast<DeviceObject&>(*object).open->read_file(buffer, size, done);
    int fd = static_cast<FileObject&>(*object).fd;
    // End of file is a success with fewer bytes, as the original.
    return transfer_all(static_cast<char*>(buffer), size, done, TRUE,
                        [&](char* at, size_t n) { return ::read(fd, at, n); });
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    auto object = transfer_target(handle, buffer, size, done, overlapped);
    if (!object)
        return FALSE;
    if (object->kind() == Kind::device)
        return static_cast<DeviceObject&>(*object).open->write_file(buffer, size, done);
    int fd = static_cast<FileObject&>(*object).fd;
    // A write that moves nothing is a failure, so a stalled write returns FALSE with the partial
    // count in *done.
    return transfer_all(static_cast<const char*>(buffer), size, done, FALSE,
                        [&](const char* at, size_t n) { return ::write(fd, at, n); });
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (overlapped) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto device = detail::lookup_as<DeviceObject>(handle, Kind::device);
    if (!device)
        return FALSE;
    // The local stands in for a null count pointer so the open can always write its count.
    DWORD ignored = 0;
    // The original requires the count pointer for synchronous calls; tolerating null costs nothing.
    return device->open->device_io_control(code, in, in_size, out, out_size, returned ? returned : &ignored);
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distance_high, DWORD method)
{
    auto file = detail::lookup_as<FileObject>(handle, Kind::file);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // Any method other than these three becomes -1 and is rejected just below.
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, the two halves join as high << 32 | low: high 1 and low 0 give 4 GiB.
    // Without one, the low part is sign-extended, so -1 moves back one byte.
    int64_t offset = distance_high
                         ? (static_cast<int64_t>(*distance_high) << 32) | static_cast<uint32_t>(distance)
                         : static_cast<int64_t>(distance);
    off_t result = ::lseek(file->fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        // EINVAL here includes a position that would fall before the start of the file.
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : error_from_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distance_high)
        *distance_high = static_cast<LONG>(static_cast<uint64_t>(result) >> 32);
    // The last error is cleared on success, so a position whose low 32 bits equal
    // INVALID_SET_FILE_POINTER can be told apart from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result);
}

DWORD GetFileSize(HANDLE handle, LPDWORD size_high)
{
    auto file = detail::lookup_as<FileObject>(handle, Kind::file);
    if (!file)
        return INVALID_FILE_SIZE;
    struct stat st
    {
    };
    if (::fstat(file->fd, &st) != 0) {
        SetLastError(error_from_errno(errno));
        return INVALID_FILE_SIZE;
    }
    // The size is split into halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    if (size_high)
        *size_high = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    // The last error is cleared on success for the same reason as in SetFilePointer: a low half
    // equal to INVALID_FILE_SIZE is still a valid size.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(st.st_size);
}

BOOL FlushFileBuffers(HANDLE handle)
{
    auto file = detail::lookup_as<FileObject>(handle, Kind::file);
    if (!file)
        return FALSE;
    // fsync returns only once the file's data has been handed to storage.
    return ::fsync(file->fd) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileA(LPCSTR name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The name is mapped to a host path the same way CreateFileA does, and errno failures such as
    // a missing file translate through the same table.
    if (::unlink(host_path(name).c_str()) != 0) {
        SetLastError(error_from_errno(errno));
        return FALSE;
    }
    return TRUE;
}
