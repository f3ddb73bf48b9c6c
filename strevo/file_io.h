// A file descriptor owned by the store, with whole-buffer positional reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmb::store {

class File
{
public:
    File() = default;
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Regular files only, opened without waiting: a pipe or a device in a recording's place would
    // block the open or answer with something that is no recording.
    bool open_read(const std::string& path);
    // Read-write, 0644, created when missing (`*created` says so), a regular file, and held for
    // this writer alone: false, with the file as it was, while another writer holds it (a writer
    // whose files were cut under it would lose its recording, and one that maps a file would fault
    // on the missing pages). Its bytes stay until the writer truncates it.
    bool open_write(const std::string& path, bool* created);
    void close();

    // Bytes actually transferred; fewer than asked at the end of the file or on an error.
    size_t read_at(uint64_t offset, void* buffer, size_t size) const;
    size_t write_at(uint64_t offset, const void* buffer, size_t size);
    bool truncate(uint64_t size);
    // Claims disk blocks for [offset, offset + size) without changing the file's size. False
    // where the file system cannot (writes then take blocks as they go) or the disk is full.
    bool reserve(uint64_t offset, uint64_t size);
    // True on a file system kept in memory (tmpfs, ramfs): it has no disk blocks to claim, and
    // claiming ahead there only zero-fills pages that the writes then fill again.
    bool in_memory() const;
    // Extends the file to `size` bytes of zeros whose disk blocks are claimed now, so that stores
    // through a shared mapping of them never meet a full disk. False when the disk or the file
    // size limit refuses.
    bool grow(uint64_t size);
    // -1 when the size cannot be taken.
    int64_t size() const;
    // Seconds since 1970 of the file's creation (its change time where the file system keeps no
    // creation time); -1 when unknown.
    int64_t creation_time() const;
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace qmb::store
