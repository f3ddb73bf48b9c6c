// libqmbos.so is made of the platform's static libraries (pc/CMakeLists.txt); this file
// only gives the shared library a source.
