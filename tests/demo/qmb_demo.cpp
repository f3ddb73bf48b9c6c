// The main job on the default virtual machine. It grows as the system does: until a board can
// be brought up it runs the most end-to-end path that exists and says which one.
#include <cstdio>

int main()
{
    std::printf("qmb demo: no end-to-end path is built yet\n");
    return 0;
}
