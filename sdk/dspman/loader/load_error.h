// The error the reader and the downloader raise inside an operation; the operation's
// extern "C" entry catches it and turns it into a downloader status plus the pending text.
#pragma once

#include <stdexcept>
#include <string>

namespace qmb::loader {

inline constexpr const char* kInvalidObjectModule = "Invalid object module";

class LoadError : public std::runtime_error
{
public:
    LoadError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// Downloader statuses that raised errors map to.
inline constexpr int kStatusUnexpected = 1;
inline constexpr int kStatusReadingFailed = 2;
inline constexpr int kStatusNoMemory = 3;
inline constexpr int kStatusInconsistent = 5;
inline constexpr int kStatusUnresolved = 8;

[[noreturn]] inline void raise_invalid()
{
    throw LoadError(kStatusInconsistent, kInvalidObjectModule);
}

} // namespace qmb::loader
