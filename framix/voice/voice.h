// The voice codecs of libframix.so: the exported classes G711 and IMA_ADPCM and the IMA ADPCM
// block decoder behind FRAMIX_DecodeAudio. framix/FRAMIX.h includes this header.
//
// Linking: the library framix_voice is static; libframix.so must take it whole
// ($<LINK_LIBRARY:WHOLE_ARCHIVE,framix_voice>) so that every member of the exported classes is
// in the shared library, not only those its own code calls.
#pragma once

#include "framix/voice/decode_audio.h"
#include "framix/voice/g711.h"
#include "framix/voice/ima_adpcm.h"
