// Visibility of the voice codec classes that libframix.so exports to its clients.
#pragma once

#if defined(__GNUC__)
#define FRAMIX_VOICE_EXPORT __attribute__((visibility("default")))
#else
#define FRAMIX_VOICE_EXPORT
#endif
