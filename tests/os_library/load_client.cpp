// A client that links libqmbapi.so and nothing else: loading the library boots the virtual PC
// and attaches the DSP manager; the process's end cleans up through the library's detach.
#include <cstdio>

#include "qmb/QMBAPI.h"

int main()
{
    int mask = 0;
    const int status = QMB_Encoder_FrameRateBitmask(0, 30, &mask);
    std::fprintf(stderr, "client: frame rate mask status %d (mask %#x)\n", status,
                 static_cast<unsigned>(mask));
    std::fflush(stderr);
    return status == 0 ? 0 : 2;
}
