#include "strevo/file_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qmb::store {

namespace {

// Opens without waiting on a pipe's other end and keeps the descriptor only for a regular file.
int open_regular(const std::string& path, int flags, mode_t mode = 0)
{
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Regular files never wait, but the flag has no business on them.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

bool File::open_read(const std::string& path)
{
    close();
    fd_ = open_regular(path, O_RDONLY);
    return fd_ >= 0;
}

bool File::open_write(const std::string& path, bool* created)
{
    close();
    *created = false;
    fd_ = open_regular(path, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd_ >= 0)
        *created = true;
    else if (errno == EEXIST)
        fd_ = open_regular(path, O_RDWR);
    if (fd_ < 0)
        return false;
    // Where the file system keeps no locks, the file is simply written.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close();
        return false;
    }
    return true;
}

void File::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

// Repeats a positioned transfer until all of it is done, a call fails or moves nothing (the end
// of the file); an interrupted call is simply made again.
template <typename Byte, typename Transfer>
size_t transfer_all(uint64_t offset, Byte* buffer, size_t size, Transfer&& transfer)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = transfer(buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

size_t File::read_at(uint64_t offset, void* buffer, size_t size) const
{
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX))
        return 0;
    return transfer_all(offset, static_cast<char*>(buffer), size,
                        [&](char* at, size_t n, off_t from) { return ::pread(fd_, at, n, from); });
}

size_t File::write_at(uint64_t offset, const void* buffer, size_t size)
{
    if (fd_ < 0)
        return 0;
    return transfer_all(offset, static_cast<const char*>(buffer), size,
                        [&](const char* at, size_t n, off_t from) { return ::pwrite(fd_, at, n, from); });
}

bool File::truncate(uint64_t size)
{
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool File::reserve(uint64_t offset, uint64_t size)
{
    return fd_ >= 0 &&
           ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size)) == 0;
}

bool File::in_memory() const
{
    struct statfs fs;
    return fd_ >= 0 && ::fstatfs(fd_, &fs) == 0 &&
           (static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC ||
            static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC);
}

bool File::grow(uint64_t size)
{
    const int64_t now = this->size();
    if (now < 0)
        return false;
    if (size <= static_cast<uint64_t>(now))
        return true;
    const uint64_t from = static_cast<uint64_t>(now);
    if (::fallocate(fd_, 0, static_cast<off_t>(from), static_cast<off_t>(size - from)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    // A file system that claims no blocks ahead: zeros written claim them.
    static constexpr size_t kZeros = 1 << 16;
    static const char zeros[kZeros] = {};
    for (uint64_t at = from; at < size; at += kZeros) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kZeros, size - at));
        if (write_at(at, zeros, n) != n)
            return false;
    }
    return true;
}

int64_t File::size() const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return -1;
    return st.st_size;
}

int64_t File::creation_time() const
{
    if (fd_ < 0)
        return -1;
    struct statx sx;
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME)
            return sx.stx_btime.tv_sec;
        return sx.stx_ctime.tv_sec;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return -1;
    return st.st_ctime;
}

} // namespace qmb::store
