/*
 * Implements the two byte sources that ObjectStream declares. MemoryStream reads from an image the
 * caller owns, and keeps its position between 0 and the image length. FileStream wraps a stdio
 * file opened in binary mode and passes reads and seeks through to stdio. Both return -1 from seek
 * when they refuse a target.
 */
#include "sdk/dspman/loader/object_stream.h"

#include <cstring>
#include <sys/stat.h>

namespace qmb::loader {

size_t MemoryStream::read(void* buffer, size_t n)
{
    // Bytes left after the position, or 0 at the end, so a read there copies nothing. E.g. length
    // 10, position 7, n 5 gives count 3.
    const size_t left = position_ < length_ ? length_ - position_ : 0;
    const size_t count = n < left ? n : left;
    if (count > 0)
        std::memcpy(buffer, image_ + position_, count);
    position_ += count;
    return count;
}

int64_t MemoryStream::seek(int64_t offset, Whence whence)
{
    int64_t base = 0;
    if (whence == Whence::current)
        base = static_cast<int64_t>(position_);
    else if (whence == Whence::end)
        return static_cast<int64_t>(position_ = length_);
    const int64_t target = base + offset;
    // A target before 0 or past the length gets -1 and leaves the position as it was. Landing
    // exactly on the length is allowed, and a later read then returns 0.
    if (target < 0 || target > static_cast<int64_t>(length_))
        return -1;
    position_ = static_cast<size_t>(target);
    return target;
}

std::unique_ptr<FileStream> FileStream::open(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    struct stat st
    {
    };
    // Only regular files are accepted; anything else that fopen opened is closed again before null
    // is returned.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it; open is the only way to build
    // one.
    return std::unique_ptr<FileStream>(new FileStream(file));
}

FileStream::~FileStream()
{
    std::fclose(file_);
}

size_t FileStream::read(void* buffer, size_t n)
{
    return std::fread(buffer, 1, n, file_);
}

int64_t FileStream::seek(int64_t offset, Whence whence)
{
    const int origin = whence == Whence::start ? SEEK_SET : whence == Whence::current ? SEEK_CUR : SEEK_END;
    if (std::fseek(file_, static_cast<long>(offset), origin) != 0)
        return -1;
    // After a successful move, the new position as ftell reports it.
    return std::ftell(file_);
}

int64_t FileStream::length()
{
    struct stat st
    {
    };
    if (fstat(fileno(file_), &st) != 0)
        return -1;
    // The size comes from fstat on the open descriptor, so it reflects the file as it is at the
    // time of the call.
    return st.st_size;
}

} // namespace qmb::loader
