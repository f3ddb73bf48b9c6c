// The profile functions over ini files in the Windows directory.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/win32/errors.h"
#include "platform/win32/ini_text.h"
#include "platform/win32/paths.h"
#include "platform/win32/profile.h"
#include "platform/win32/sync.h"

namespace {

std::mutex& profile_lock()
{
    static auto* m = new std::mutex;
    return *m;
}

bool has_directory_part(const std::string& name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
           (name.size() >= 2 && name[1] == ':');
}

// A file named without a path is in the Windows directory; its name matches without regard to
// case there, as on the original's file system.
std::string resolve(const char* file)
{
    std::string name = file;
    if (has_directory_part(name))
        return win32::host_path(name);
    std::string dir = win32::windows_directory();
    std::string exact = dir + "/" + name;
    if (::access(exact.c_str(), F_OK) == 0)
        return exact;
    if (DIR* d = ::opendir(dir.c_str())) {
        std::string found;
        while (dirent* e = ::readdir(d)) {
            if (::strcasecmp(e->d_name, name.c_str()) == 0) {
                found = dir + "/" + e->d_name;
                break;
            }
        }
        ::closedir(d);
        if (!found.empty())
            return found;
    }
    return exact;
}

// Serialises the read-modify-write of profile files between processes (the board tools and the
// SDK write the same files); held for the length of one write.
class CrossProcessWriteLock
{
public:
    CrossProcessWriteLock()
    {
        std::string dir = win32::run_directory();
        if (dir.empty())
            return;
        fd_ = ::open((dir + "/profile.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~CrossProcessWriteLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CrossProcessWriteLock(const CrossProcessWriteLock&) = delete;
    CrossProcessWriteLock& operator=(const CrossProcessWriteLock&) = delete;

private:
    int fd_ = -1;
};

// A line end in a name or value would write lines of its own into the file (a serial number
// read from a board must not add sections); a key with '=' or a section name with ']' would be
// read back as something else.
bool writable(LPCSTR section, LPCSTR key, LPCSTR value)
{
    auto clean = [](LPCSTR text, const char* also) {
        for (const char* p = text; p && *p; ++p)
            if (*p == '\r' || *p == '\n' || std::strchr(also, *p))
                return false;
        return true;
    };
    return clean(section, "]") && clean(key, "=") && clean(value, "");
}

DWORD copy_value(const std::string& value, LPSTR buffer, DWORD size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

// Names each followed by a zero, one more zero at the end; a list cut to fit ends in two zeros
// and answers size - 2, as the original.
DWORD copy_list(const std::vector<std::string>& names, LPSTR buffer, DWORD size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    std::string list;
    for (auto& n : names) {
        list.append(n);
        list.push_back('\0');
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        if (list.empty() && size > 1)
            buffer[1] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

std::string trimmed_default(LPCSTR default_value)
{
    std::string d = default_value ? default_value : "";
    while (!d.empty() && (d.back() == ' ' || d.back() == '\t'))
        d.pop_back();
    return d;
}

} // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file)
{
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return copy_value(trimmed_default(default_value), buffer, size);
    }
    std::string text;
    bool present;
    {
        std::lock_guard lock(profile_lock());
        present = win32::read_file(resolve(file), text);
    }
    if (section == nullptr)
        return copy_list(win32::ini::sections(text), buffer, size);
    if (key == nullptr) {
        auto keys = win32::ini::keys(text, section);
        return copy_list(keys ? *keys : std::vector<std::string>{}, buffer, size);
    }
    auto value = present ? win32::ini::lookup(text, section, key) : std::nullopt;
    SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return copy_value(value ? *value : trimmed_default(default_value), buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file)
{
    if (section == nullptr || key == nullptr || file == nullptr)
        return static_cast<UINT>(default_value);
    std::string text;
    {
        std::lock_guard lock(profile_lock());
        if (!win32::read_file(resolve(file), text))
            return static_cast<UINT>(default_value);
    }
    auto value = win32::ini::lookup(text, section, key);
    if (!value)
        return static_cast<UINT>(default_value);
    auto number = win32::ini::parse_int(*value);
    return static_cast<UINT>(number ? *number : default_value);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (section == nullptr) // the original's "flush the cache" call: nothing is cached here
        return key == nullptr && value == nullptr ? TRUE : FALSE;
    if (!writable(section, key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(profile_lock());
    CrossProcessWriteLock across;
    std::string path = resolve(file);
    std::string text;
    bool present = win32::read_file(path, text);
    if (!present && (key == nullptr || value == nullptr))
        return TRUE; // deleting from a file that does not exist leaves nothing to do
    std::string k = key ? key : "";
    std::string v = value ? value : "";
    std::string updated = win32::ini::write(text, section, key ? &k : nullptr, value ? &v : nullptr);
    if (present && updated == text)
        return TRUE;
    if (!win32::replace_file(path, updated)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file)
{
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, buffer, size, file);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file)
{
    if (section == nullptr || file == nullptr)
        return copy_list({}, buffer, size);
    std::string text;
    {
        std::lock_guard lock(profile_lock());
        win32::read_file(resolve(file), text);
    }
    auto lines = win32::ini::section_lines(text, section);
    return copy_list(lines ? *lines : std::vector<std::string>{}, buffer, size);
}
