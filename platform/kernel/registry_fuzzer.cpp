// The registry file is outside input: any text loads without harm and a query answers within
// the caller's buffer.
#include <cstdint>
#include <string>

#include "platform/kernel/registry.h"

// The input becomes the body of key \REGISTRY\MACHINE\F, so whatever values it defines are queried
// through an open handle, and that handle is closed before registry::clear runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kernel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    registry::load_text(std::string("[\\REGISTRY\\MACHINE\\F]\n") + text);
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\REGISTRY\\MACHINE\\F");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, 0, nullptr, nullptr);
    HANDLE key = nullptr;
    if (ZwOpenKey(&key, KEY_READ, &attributes) == STATUS_SUCCESS) {
        for (const char16_t* name : {u"A", u"MapSDRAM", u""}) {
            // Twenty bytes leave room for the three ULONG header fields and only a few data bytes,
            // so longer values exercise the query's size limit.
            alignas(8) uint8_t buffer[20];
            UNICODE_STRING value_name;
            RtlInitUnicodeString(&value_name, name);
            ULONG length = 0;
            ZwQueryValueKey(key, &value_name, KeyValuePartialInformation, buffer, sizeof(buffer), &length);
        }
        ZwClose(key);
    }
    registry::clear();
    return 0;
}
