#include "strevo/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qmb::store {

bool File::open_read(const std::string& path)
{
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool File::create(const std::string& path)
{
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

void File::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

size_t File::read_at(uint64_t offset, void* buffer, size_t size) const
{
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX))
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n =
            ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t File::write_at(uint64_t offset, const void* buffer, size_t size)
{
    if (fd_ < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool File::truncate(uint64_t size)
{
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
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
