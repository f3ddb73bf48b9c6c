// A run of compressed bytes handed to a decoder. The bytes stay the caller's; the decoder moves the
// data pointer past what it consumed, so the caller learns the consumed count from data_size().
#pragma once

#include <cstddef>
#include <cstdint>

namespace mediakit {

class MediaData
{
public:
    MediaData() = default;
    MediaData(const uint8_t* buffer, size_t size) { set_buffer(buffer, size); }

    void set_buffer(const uint8_t* buffer, size_t size)
    {
        buffer_ = buffer;
        buffer_size_ = size;
        data_ = buffer;
        data_size_ = size;
    }
    const uint8_t* buffer() const { return buffer_; }
    size_t buffer_size() const { return buffer_size_; }
    const uint8_t* data() const { return data_; }
    size_t data_size() const { return data_size_; }

    // Marks n bytes as consumed; never beyond the end of the data.
    void move_data_pointer(size_t n)
    {
        if (n > data_size_)
            n = data_size_;
        data_ += n;
        data_size_ -= n;
    }

    // Presentation time stamp carried through the decoder to the picture it gives (-1 = none).
    int64_t time_stamp = -1;

private:
    const uint8_t* buffer_ = nullptr;
    size_t buffer_size_ = 0;
    const uint8_t* data_ = nullptr;
    size_t data_size_ = 0;
};

} // namespace mediakit
