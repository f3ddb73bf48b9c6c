// Windows paths on this machine.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"

namespace win32 {
namespace {

std::string home()
{
    // An unset or empty HOME falls back to /tmp.
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    return "/tmp";
}

// An empty variable counts as unset.
std::string env_or(const char* name, const std::string& fallback)
{
    if (const char* v = std::getenv(name); v && *v)
        return v;
    return fallback;
}

bool is_drive_path(const std::string& p)
{
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

} // namespace

std::string windows_directory()
{
    return env_or("QMB_WINDIR", home() + "/.qmb/windows");
}

std::string drive_root()
{
    return env_or("QMB_DRIVE_ROOT", home() + "/.qmb/drives");
}

// "C:\\Games\\x.ini" becomes drive_root() + "/c/Games/x.ini", and "D:" becomes drive_root() +
// "/d"; any other path only has its backslashes turned into slashes, so a relative path stays
// relative.
std::string host_path(const std::string& windows_path)
{
    std::string p = windows_path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (is_drive_path(p)) {
        char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        std::string rest = p.substr(2);
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        return drive_root() + "/" + drive + (rest.empty() ? "" : "/" + rest);
    }
    return p;
}

// Creates each prefix that ends before a '/', then the whole path, accepting ones that exist:
// "/a/b" tries "/a", then "/a/b". It succeeds only when the path is a directory at the end.
bool make_directories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_file(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Written beside the file and renamed over it.
bool replace_file(const std::string& path, const std::string& text)
{
    size_t slash = path.rfind('/');
    // A failure here is not checked; it shows up when the temporary file cannot be opened.
    if (slash != std::string::npos && slash > 0)
        make_directories(path.substr(0, slash));
    // The process id keeps two processes from sharing a temporary file; rename then swaps it in
    // whole, so a reader sees either the old text or the new.
    std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        if (!out) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace win32

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    std::string dir = win32::windows_directory();
    // Too small a buffer returns the size needed, terminator included; success returns the length
    // without it. For a 20-character directory, size 20 returns 21, while size 21 copies and
    // returns 20.
    if (buffer == nullptr || size <= dir.size())
        return static_cast<UINT>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<UINT>(dir.size());
}
