/*
 * Walks the generated kEmbeddedFiles table and registers each image by name, bytes and size with
 * the win32 resource layer.
 */
#include "sdk/firmware_resources.h"

#include "platform/win32/resources.h"

namespace qmb::sdk {

void register_firmware_resources()
{
    const win32::ResourceId rcdata(10u); // RT_RCDATA
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
        const EmbeddedFile& f = kEmbeddedFiles[i];
        win32::register_resource("QMBAPI", rcdata, f.name, f.data, f.size);
    }
}

} // namespace qmb::sdk
