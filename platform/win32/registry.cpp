// The registry over its file.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/win32/debug_output.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_text.h"

namespace win32::registry {
namespace {

// The canonical spelling canonical_path returns, up to three other prefixes with unused slots left
// null, and the numeric value of the predefined HKEY for this root.
struct Root
{
    const char* canonical;
    const char* aliases[3];
    uintptr_t hkey;
};

// The roots and their other spellings (kernel code names HKLM "\REGISTRY\MACHINE").
constexpr Root kRoots[] = {
    {"HKEY_LOCAL_MACHINE", {"HKLM", "\\REGISTRY\\MACHINE", nullptr}, 0x80000002u},
    {"HKEY_CURRENT_USER", {"HKCU", "\\REGISTRY\\USER", nullptr}, 0x80000001u},
    {"HKEY_CLASSES_ROOT", {"HKCR", nullptr, nullptr}, 0x80000000u},
    {"HKEY_USERS", {"HKU", nullptr, nullptr}, 0x80000003u},
};

// Allocated and never freed, so the mutex stays usable even in calls made while other static
// objects are being destroyed.
std::mutex& lock()
{
    static auto* m = new std::mutex;
    return *m;
}

// Open keys: an HKEY is the address of one of these, checked against the set before use.
struct OpenKey
{
    // The canonical path that the key was opened or created with.
    std::string path;
};
std::set<OpenKey*>& open_keys()
{
    static auto* s = new std::set<OpenKey*>;
    return *s;
}

// Values that the PC describes at start (the hardware description) and that live only as long
// as the process, as the original's volatile keys: they are answered before the file and never
// written into it.
Hive& volatile_hive()
{
    static auto* h = new Hive;
    return *h;
}

// A missing file reads as an empty hive. Unparsable lines are counted and reported through
// OutputDebugStringA, and the lines that parse are kept.
Hive load()
{
    std::string text;
    if (!read_file(file_path(), text))
        return {};
    int bad = 0;
    Hive hive = parse(text, &bad);
    if (bad) {
        std::string line =
            "registry: " + std::to_string(bad) + " unreadable line(s) in " + file_path() + " skipped\n";
        OutputDebugStringA(line.c_str());
    }
    return hive;
}

// Each change rewrites the whole file from the full hive, through replace_file.
bool save(const Hive& hive)
{
    return replace_file(file_path(), format(hive));
}

// Looks up by upper-case path. lower_bound gives the first stored key not less than it, which
// counts as a match if equal or if it continues with a backslash, as
// "HKEY_LOCAL_MACHINE\SOFTWARE\A\B" does when asking for "...\SOFTWARE\A".
bool exists_in(const Hive& hive, const std::string& canonical)
{
    std::string u = upper(canonical);
    auto it = hive.lower_bound(u);
    if (it == hive.end())
        return false;
    // The key itself, or a key below it (which implies it).
    return it->first == u || it->first.compare(0, u.size() + 1, u + "\\") == 0;
}

// For "HKEY_LOCAL_MACHINE\SOFTWARE\Qmb" the loop adds "HKEY_LOCAL_MACHINE\SOFTWARE", then the full
// path; the bare root is never stored. An existing entry keeps the spelling it was first created
// with.
void create_in(Hive& hive, const std::string& canonical)
{
    // Every parent below the root becomes a key of its own, as the original creates them.
    size_t pos = canonical.find('\\');
    while (pos != std::string::npos) {
        pos = canonical.find('\\', pos + 1);
        std::string part = canonical.substr(0, pos);
        auto& key = hive[upper(part)];
        if (key.path.empty())
            key.path = part;
    }
}

// Predefined roots are matched by value before anything is dereferenced. Other handles are used
// only if present in open_keys, and an unknown handle gives an empty string, which callers turn
// into ERROR_INVALID_HANDLE.
std::string root_name(HKEY key)
{
    auto value = reinterpret_cast<uintptr_t>(key);
    for (auto& r : kRoots)
        if (r.hkey == value)
            return r.canonical;
    std::lock_guard l(lock());
    auto* open = static_cast<OpenKey*>(key);
    if (open_keys().count(open))
        return open->path;
    return {};
}

// Leading backslashes of the subkey are dropped so that joining cannot produce an empty path
// component.
std::string join(const std::string& base, LPCSTR subkey)
{
    if (subkey == nullptr || *subkey == '\0')
        return base;
    std::string sub = subkey;
    while (!sub.empty() && sub.front() == '\\')
        sub.erase(0, 1);
    return base + "\\" + sub;
}

// Callers hold lock() while calling this. Each call allocates a new entry, which only RegCloseKey
// frees.
HKEY new_open_key(const std::string& path)
{
    auto* open = new OpenKey{path};
    open_keys().insert(open);
    return static_cast<HKEY>(open);
}

} // namespace

// QMB_REGISTRY is read at every call; without it the file is ~/.qmb/registry.txt, with /tmp
// standing in when HOME is unset or empty.
std::string file_path()
{
    if (const char* env = std::getenv("QMB_REGISTRY"); env && *env)
        return env;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.qmb/registry.txt";
}

std::string canonical_path(const std::string& key_path)
{
    std::string p = key_path;
    // Collapse repeated separators and drop trailing ones.
    std::string clean;
    // For example "hklm//Software\\x\" collapses to "hklm\Software\x\", loses its trailing
    // separator, and ends as "HKEY_LOCAL_MACHINE\Software\x".
    for (char c : p) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && !clean.empty() && clean.back() == '\\')
            continue;
        clean.push_back(c);
    }
    // Surrounding blanks and trailing separators are not part of a key's name; control
    // characters never are (they would not survive the file).
    while (!clean.empty() && (clean.back() == '\\' || clean.back() == ' ' || clean.back() == '\t'))
        clean.pop_back();
    while (!clean.empty() && (clean.front() == ' ' || clean.front() == '\t'))
        clean.erase(0, 1);
    for (unsigned char c : clean)
        if (c < 0x20 || c == 0x7F)
            return {};
    // The root part matches without regard to case and is replaced by its canonical name; the rest
    // keeps the caller's spelling. An unknown root gives an empty string, which every caller
    // treats as failure.
    std::string u = upper(clean);
    for (auto& r : kRoots) {
        std::vector<std::string> names{r.canonical};
        for (auto* a : r.aliases)
            if (a)
                names.emplace_back(a);
        for (auto& n : names) {
            if (u == n)
                return r.canonical;
            if (u.compare(0, n.size() + 1, n + "\\") == 0)
                return std::string(r.canonical) + clean.substr(n.size());
        }
    }
    return {};
}

bool key_exists(const std::string& key_path)
{
    std::string c = canonical_path(key_path);
    if (c.empty())
        return false;
    if (c.find('\\') == std::string::npos)
        return true; // a root always exists
    std::lock_guard l(lock());
    // The volatile hive is checked before the file is loaded.
    return exists_in(volatile_hive(), c) || exists_in(load(), c);
}

bool create_key(const std::string& key_path)
{
    std::string c = canonical_path(key_path);
    if (c.empty())
        return false;
    std::lock_guard l(lock());
    Hive hive = load();
    // Only an exact stored key short-circuits. A key implied only by a descendant is added as an
    // entry of its own and saved.
    if (hive.count(upper(c)))
        return true;
    create_in(hive, c);
    return save(hive);
}

std::optional<Value> read_value(const std::string& key_path, const std::string& name)
{
    std::string c = canonical_path(key_path);
    if (c.empty())
        return std::nullopt;
    std::lock_guard l(lock());
    auto held = volatile_hive().find(upper(c));
    if (held != volatile_hive().end())
        if (Value* v = find_value(held->second, name))
            return *v;
    Hive hive = load();
    auto it = hive.find(upper(c));
    if (it == hive.end())
        return std::nullopt;
    if (Value* v = find_value(it->second, name))
        return *v;
    return std::nullopt;
}

bool write_value(const std::string& key_path, const std::string& name, const Value& value)
{
    std::string c = canonical_path(key_path);
    if (c.empty())
        return false;
    std::lock_guard l(lock());
    Hive hive = load();
    create_in(hive, c);
    // create_in has already made this entry, so indexing only fetches it.
    Key& key = hive[upper(c)];
    // An existing value is overwritten in place and keeps its position; a new one is appended.
    if (Value* v = find_value(key, name))
        *v = value;
    else
        key.values.emplace_back(name, value);
    return save(hive);
}

bool write_dword(const std::string& key_path, const std::string& name, DWORD value)
{
    Value v;
    v.type = REG_DWORD;
    // The same little-endian layout RegSetValueExA receives for REG_DWORD.
    v.data = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return write_value(key_path, name, v);
}

bool delete_value(const std::string& key_path, const std::string& name)
{
    std::string c = canonical_path(key_path);
    if (c.empty())
        return false;
    std::lock_guard l(lock());
    Hive hive = load();
    auto it = hive.find(upper(c));
    if (it == hive.end())
        return false;
    auto& values = it->second.values;
    std::string wanted = upper(name);
    // Names compare in upper case and only the first match is removed. A missing key or value
    // returns false, which RegDeleteValueA reports as ERROR_FILE_NOT_FOUND.
    for (auto v = values.begin(); v != values.end(); ++v) {
        if (upper(v->first) == wanted) {
            values.erase(v);
            return save(hive);
        }
    }
    return false;
}

bool set_volatile_value(const std::string& key_path, const std::string& name, const Value& value)
{
    std::string c = canonical_path(key_path);
    // A bare root cannot hold volatile values.
    if (c.empty() || c.find('\\') == std::string::npos)
        return false;
    std::lock_guard l(lock());
    // Only memory changes here; the file is neither read nor written.
    create_in(volatile_hive(), c);
    Key& key = volatile_hive()[upper(c)];
    if (Value* v = find_value(key, name))
        *v = value;
    else
        key.values.push_back({name, value});
    return true;
}

void clear_volatile_values()
{
    std::lock_guard l(lock());
    volatile_hive().clear();
}

} // namespace win32::registry

using namespace win32::registry;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD, REGSAM, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // root_name and key_exists each take lock() themselves, and std::mutex is not recursive. So
    // the lock is taken only after them, around new_open_key.
    std::string base = root_name(key);
    if (base.empty())
        return ERROR_INVALID_HANDLE;
    std::string path = canonical_path(join(base, subkey));
    if (path.empty() || !key_exists(path))
        return ERROR_FILE_NOT_FOUND;
    std::lock_guard l(lock());
    *result = new_open_key(path);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY result,
                        LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string base = root_name(key);
    if (base.empty())
        return ERROR_INVALID_HANDLE;
    std::string path = canonical_path(join(base, subkey));
    // Names that canonical_path rejects, such as ones with control characters or an unknown root,
    // give ERROR_BADKEY.
    if (path.empty())
        return ERROR_BADKEY;
    bool existed = key_exists(path);
    if (!existed && !create_key(path))
        return ERROR_ACCESS_DENIED;
    if (disposition)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    std::lock_guard l(lock());
    *result = new_open_key(path);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, BYTE* data, LPDWORD size)
{
    std::string path = root_name(key);
    if (path.empty())
        return ERROR_INVALID_HANDLE;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    // A null name reads the value named by the empty string.
    auto value = read_value(path, name ? name : "");
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    DWORD needed = static_cast<DWORD>(value->data.size());
    // With no size pointer only the type is answered.
    if (!size)
        return ERROR_SUCCESS;
    // Too small a buffer leaves data untouched and reports the needed size, so the caller can
    // retry.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // Null data with a size only reports the length.
    if (data && needed)
        std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    std::string path = root_name(key);
    if (path.empty())
        return ERROR_INVALID_HANDLE;
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    if (type == REG_DWORD && size != 4)
        return ERROR_INVALID_PARAMETER;
    Value v;
    v.type = type;
    if (size)
        v.data.assign(data, data + size);
    // A REG_SZ without its zero gets one, so "abc" with size 3 is stored as 4 bytes.
    if (type == REG_SZ && (v.data.empty() || v.data.back() != 0))
        v.data.push_back(0);
    return write_value(path, name ? name : "", v) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR name)
{
    std::string path = root_name(key);
    if (path.empty())
        return ERROR_INVALID_HANDLE;
    return delete_value(path, name ? name : "") ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined roots were never allocated; closing them does nothing and succeeds.
    for (auto& r : kRoots)
        if (reinterpret_cast<uintptr_t>(key) == r.hkey)
            return ERROR_SUCCESS;
    std::lock_guard l(lock());
    auto* open = static_cast<OpenKey*>(key);
    // Only a handle still in the set is freed, so an unknown or already closed handle is never
    // deleted.
    if (!open_keys().erase(open))
        return ERROR_INVALID_HANDLE;
    delete open;
    return ERROR_SUCCESS;
}
