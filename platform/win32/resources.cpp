// Resources registered by the modules that carry them.
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/win32/errors.h"
#include "platform/win32/resources.h"
#include "platform/win32/upper_case.h"

namespace win32 {

ResourceId::ResourceId(const char* text)
{
    if (text != nullptr && IS_INTRESOURCE(text)) {
        is_number = true;
        number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(text));
    } else if (text != nullptr) {
        this->text = text;
    }
}

namespace {

// "#10" names the id 10, as on the original.
std::string key_of(const ResourceId& id)
{
    // Appended rather than "#" + text: GCC 12 takes the operator's insert for an overlapping
    // copy of unbounded size and warns (-Wrestrict) in optimised builds.
    std::string key = "#";
    if (id.is_number)
        return key.append(std::to_string(id.number));
    if (id.text.size() > 1 && id.text[0] == '#' && std::isdigit(static_cast<unsigned char>(id.text[1]))) {
        // A number too long for any id stays a name: a caller's text must never end the process.
        unsigned long number = 0;
        const char* first = id.text.data() + 1;
        if (std::from_chars(first, id.text.data() + id.text.size(), number).ec == std::errc{})
            return key.append(std::to_string(number & 0xFFFF));
    }
    return upper(id.text);
}

std::string module_key(std::string name)
{
    name = upper(std::move(name));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DLL") == 0)
        name.resize(name.size() - 4);
    return name;
}

struct Resource
{
    std::vector<BYTE> bytes;
};

struct Module
{
    std::string name;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Resource>> resources;
};

struct Registry
{
    std::mutex lock;
    // Modules are never removed, so their addresses serve as module handles.
    std::map<std::string, std::unique_ptr<Module>> modules;
    // Resources replaced or removed stay alive: a caller may still hold their bytes.
    std::vector<std::shared_ptr<Resource>> retired;
};

Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

Module* module_locked(const std::string& name, bool create)
{
    auto& r = registry();
    std::string key = module_key(name);
    auto it = r.modules.find(key);
    if (it != r.modules.end())
        return it->second.get();
    if (!create)
        return nullptr;
    auto m = std::make_unique<Module>();
    m->name = key;
    Module* raw = m.get();
    r.modules.emplace(key, std::move(m));
    return raw;
}

} // namespace

void register_resource(const std::string& module, const ResourceId& type, const ResourceId& name,
                       const void* data, size_t size)
{
    auto& r = registry();
    std::lock_guard lock(r.lock);
    Module* m = module_locked(module, true);
    auto res = std::make_shared<Resource>();
    auto bytes = static_cast<const BYTE*>(data);
    res->bytes.assign(bytes, bytes + size);
    auto& slot = m->resources[{key_of(type), key_of(name)}];
    if (slot)
        r.retired.push_back(slot);
    slot = std::move(res);
}

void unregister_resource(const std::string& module, const ResourceId& type, const ResourceId& name)
{
    auto& r = registry();
    std::lock_guard lock(r.lock);
    Module* m = module_locked(module, false);
    if (!m)
        return;
    auto it = m->resources.find({key_of(type), key_of(name)});
    if (it == m->resources.end())
        return;
    r.retired.push_back(it->second);
    m->resources.erase(it);
}

} // namespace win32

using namespace win32;

HMODULE GetModuleHandleA(LPCSTR name)
{
    auto& r = registry();
    std::lock_guard lock(r.lock);
    Module* m = module_locked(name ? name : "", name == nullptr);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return m;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    auto& r = registry();
    std::lock_guard lock(r.lock);
    Module* m = nullptr;
    if (module == nullptr) {
        m = module_locked("", true);
    } else {
        for (auto& [key, candidate] : r.modules)
            if (candidate.get() == module)
                m = candidate.get();
    }
    if (!m || name == nullptr || type == nullptr) {
        SetLastError(m ? ERROR_INVALID_PARAMETER : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto it = m->resources.find({key_of(ResourceId(type)), key_of(ResourceId(name))});
    if (it == m->resources.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return it->second.get();
}

// A resource handle is the resource itself; loading and locking give its bytes.
HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return resource;
}

LPVOID LockResource(HGLOBAL loaded)
{
    if (!loaded)
        return nullptr;
    auto* res = static_cast<Resource*>(loaded);
    return res->bytes.empty() ? nullptr : res->bytes.data();
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(static_cast<Resource*>(resource)->bytes.size());
}
