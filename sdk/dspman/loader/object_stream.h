// The byte streams the object reader works on: a read-only file or an image in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qmb::loader {

class ObjectStream
{
public:
    enum class Whence
    {
        start,
        current,
        end
    };
    virtual ~ObjectStream() = default;
    // Reads up to n bytes; returns the count read.
    virtual size_t read(void* buffer, size_t n) = 0;
    // Returns the new position, or -1.
    virtual int64_t seek(int64_t offset, Whence whence) = 0;
    // Total length, for the reader's bounds checks.
    virtual int64_t length() = 0;
};

// The caller keeps the image alive until the stream is gone.
class MemoryStream final : public ObjectStream
{
public:
    MemoryStream(const void* image, size_t length)
        : image_(static_cast<const uint8_t*>(image)), length_(length)
    {
    }
    size_t read(void* buffer, size_t n) override;
    int64_t seek(int64_t offset, Whence whence) override;
    int64_t length() override { return static_cast<int64_t>(length_); }

private:
    const uint8_t* image_;
    size_t length_;
    size_t position_ = 0;
};

class FileStream final : public ObjectStream
{
public:
    // Null when the file cannot be opened for reading.
    static std::unique_ptr<FileStream> open(const std::string& path);
    ~FileStream() override;
    size_t read(void* buffer, size_t n) override;
    int64_t seek(int64_t offset, Whence whence) override;
    int64_t length() override;

private:
    explicit FileStream(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

} // namespace qmb::loader
