/*
 * Holds one process-wide registry under a mutex: keys by canonical lower-case path, each with
 * values by lower-case name, and open handles mapped to paths. A test fills it from text of
 * bracketed key lines and name=value lines, or with create_key and set_value. The driver opens
 * keys with ZwOpenKey or ZwCreateKey, reads values with ZwQueryValueKey and closes handles with
 * ZwClose. Paths, names and the HKLM spellings are matched case-insensitively.
 */
#include "platform/kernel/registry.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"

namespace kernel {
namespace {

struct Value
{
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::map<std::string, Value>> keys; // lower-case paths and names
    std::map<uint32_t, std::string> handles;
    // Handle values carry the top bit and step by 4; they are never reused, so a closed handle
    // stays invalid.
    uint32_t next_handle = 0x80000004u;
};

Registry& reg()
{
    static Registry& r = *new Registry;
    return r;
}

// Canonical spelling: "\registry\machine\..." without a trailing backslash.
std::string canonical(std::string path)
{
    path = lower_case(path);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"hkey_local_machine", "\\registry\\machine"},
          {"hklm", "\\registry\\machine"}}) {
        // The prefix must end the path or be followed by a backslash: "HKLM\Software\" becomes
        // "\registry\machine\software" once trailing backslashes go, while "hklmx" is left alone.
        if (path.rfind(from, 0) == 0 && (path.size() == from.size() || path[from.size()] == '\\'))
            path = to + path.substr(from.size());
    }
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

std::string parent_of(const std::string& path)
{
    const auto at = path.rfind('\\');
    // A top-level key such as "\registry" has no parent, so the empty result ends the ancestor
    // loops and keeps ZwCreateKey from creating a root.
    return at == std::string::npos || at == 0 ? std::string() : path.substr(0, at);
}

// One to `max_digits` hex digits and nothing else.
bool parse_hex(const std::string& s, size_t max_digits, uint32_t* out)
{
    if (s.empty() || s.size() > max_digits)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : (std::tolower(c) - 'a' + 10));
    }
    *out = v;
    return true;
}

bool parse_hex_byte(const std::string& s, uint8_t* out)
{
    uint32_t v = 0;
    if (!parse_hex(s, 2, &v))
        return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

// One value line; false when it is malformed (the line is skipped).
bool parse_value(const std::string& line, std::string* name, Value* value)
{
    size_t eq;
    if (line[0] == '@') {
        *name = "";
        eq = 1;
    } else {
        if (line[0] != '"')
            return false;
        // The name ends at the next quote, with no escapes; "@" instead names the default value,
        // whose name is empty.
        const auto close = line.find('"', 1);
        if (close == std::string::npos)
            return false;
        *name = line.substr(1, close - 1);
        eq = close + 1;
    }
    if (eq >= line.size() || line[eq] != '=')
        return false;
    const std::string rest = line.substr(eq + 1);
    if (rest.rfind("dword:", 0) == 0) {
        uint32_t v = 0;
        if (!parse_hex(rest.substr(6), 8, &v))
            return false;
        value->type = REG_DWORD;
        value->data.resize(4);
        // Stored in host byte order, as set_dword does; "dword:10" yields 16.
        std::memcpy(value->data.data(), &v, 4);
        return true;
    }
    if (rest.rfind("hex:", 0) == 0) {
        value->type = REG_BINARY;
        value->data.clear();
        std::stringstream bytes(rest.substr(4));
        std::string item;
        // Comma-separated bytes of one or two hex digits: "hex:01,ff" gives two bytes, "hex:" an
        // empty value, and an empty item as in "01,,02" rejects the line.
        while (std::getline(bytes, item, ',')) {
            uint8_t b = 0;
            if (!parse_hex_byte(item, &b))
                return false;
            value->data.push_back(b);
        }
        return true;
    }
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        value->type = REG_SZ;
        value->data.clear();
        const std::string text = rest.substr(1, rest.size() - 2);
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            // A backslash takes the next character literally; a trailing one is kept. The data is
            // the narrow text plus a terminating zero, so "a\"b" stores four bytes.
            if (c == '\\' && i + 1 < text.size())
                c = text[++i];
            value->data.push_back(static_cast<uint8_t>(c));
        }
        value->data.push_back(0);
        return true;
    }
    return false;
}

NTSTATUS open(HANDLE* key, OBJECT_ATTRIBUTES* attributes, bool create)
{
    check_irql_at_most(PASSIVE_LEVEL, create ? "ZwCreateKey" : "ZwOpenKey");
    *key = nullptr;
    if (!attributes || !attributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    if (fault::point(create ? "ZwCreateKey" : "ZwOpenKey"))
        return STATUS_INSUFFICIENT_RESOURCES;
    const std::string path = canonical(to_ascii(*attributes->ObjectName));
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.keys.count(path)) {
        const std::string parent = parent_of(path);
        // Create adds only the last component; a missing parent gives not-found just as an open
        // does.
        if (!create || parent.empty() || !r.keys.count(parent))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        r.keys[path];
    }
    const uint32_t value = r.next_handle;
    r.next_handle += 4;
    r.handles[value] = path;
    *key = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    return STATUS_SUCCESS;
}

} // namespace

void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name, ULONG flags, HANDLE root,
                                void* security)
{
    std::memset(attributes, 0, sizeof(*attributes));
    attributes->Length = sizeof(*attributes);
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->RootDirectory = root;
    attributes->SecurityDescriptor = security;
}

NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes)
{
    return open(key, attributes, false);
}

NTSTATUS ZwCreateKey(HANDLE* key, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes, ULONG, UNICODE_STRING*, ULONG,
                     ULONG* disposition)
{
    if (disposition)
        *disposition = 0;
    return open(key, attributes, true);
}

NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* name, KEY_VALUE_INFORMATION_CLASS klass,
                         void* information, ULONG length, ULONG* result_length)
{
    check_irql_at_most(PASSIVE_LEVEL, "ZwQueryValueKey");
    if (klass != KeyValuePartialInformation)
        return STATUS_INVALID_PARAMETER;
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto h = r.handles.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
    if (h == r.handles.end())
        return STATUS_INVALID_HANDLE;
    // operator[] yields an empty value set, re-creating the key, when clear or load_text dropped
    // the handle's path after the open.
    auto& values = r.keys[h->second];
    // A null name selects the default value, stored under the empty name.
    auto v = values.find(lower_case(name ? to_ascii(*name) : std::string()));
    if (v == values.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    const ULONG needed = header + static_cast<ULONG>(v->second.data.size());
    if (result_length)
        *result_length = needed;
    // The needed size is already reported. Too small for the header: nothing is written. Room for
    // the header only: type and data length are filled and overflow is returned, so a caller can
    // size its second call; a DWORD needs header plus 4.
    if (length < header)
        return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(information);
    info->TitleIndex = 0;
    info->Type = v->second.type;
    info->DataLength = static_cast<ULONG>(v->second.data.size());
    if (length < needed)
        return STATUS_BUFFER_OVERFLOW;
    if (!v->second.data.empty()) // an empty binary value has no bytes to copy
        std::memcpy(reinterpret_cast<uint8_t*>(information) + header, v->second.data.data(),
                    v->second.data.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle)
{
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.handles.erase(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)))
               ? STATUS_SUCCESS
               : STATUS_INVALID_HANDLE;
}

namespace registry {

void load_text(const std::string& text)
{
    Registry& r = reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Loading replaces every key but leaves open handles in place.
    r.keys.clear();
    std::stringstream in(text);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';' || line[first] == '#')
            continue;
        line = line.substr(first);
        // A key line; "[]" canonicalises to empty, so value lines after it are skipped until the
        // next key line.
        if (line.front() == '[' && line.back() == ']') {
            current = canonical(line.substr(1, line.size() - 2));
            // Every parent of a listed key exists too.
            for (std::string p = current; !p.empty(); p = parent_of(p))
                r.keys[p];
            continue;
        }
        std::string name;
        Value value;
        // Values before the first key line and malformed lines are dropped; a later line for the
        // same name overwrites an earlier one.
        if (current.empty() || !parse_value(line, &name, &value))
            continue;
        r.keys[current][lower_case(name)] = value;
    }
}

bool load_file(const std::string& path)
{
    // Binary mode keeps carriage returns, which load_text trims. False only when the file cannot
    // be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    load_text(text.str());
    return true;
}

void clear()
{
    std::lock_guard<std::mutex> lock(reg().mutex);
    reg().keys.clear();
}

void create_key(const std::string& path)
{
    std::lock_guard<std::mutex> lock(reg().mutex);
    // Unlike ZwCreateKey, creates every missing ancestor of the path.
    for (std::string p = canonical(path); !p.empty(); p = parent_of(p))
        reg().keys[p];
}

void set_value(const std::string& key, const std::string& name, ULONG type, const std::vector<uint8_t>& data)
{
    create_key(key);
    std::lock_guard<std::mutex> lock(reg().mutex);
    reg().keys[canonical(key)][lower_case(name)] = Value{type, data};
}

void set_dword(const std::string& key, const std::string& name, uint32_t value)
{
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &value, 4);
    set_value(key, name, REG_DWORD, data);
}

uint64_t open_keys()
{
    std::lock_guard<std::mutex> lock(reg().mutex);
    // Handles opened and not yet closed, so a test can check that a path closes every key it
    // opens.
    return reg().handles.size();
}

} // namespace registry
} // namespace kernel
