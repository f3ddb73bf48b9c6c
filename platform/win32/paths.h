// Where Windows paths land on this machine.
//
// - The Windows directory: QMB_WINDIR, default ~/.qmb/windows. Profile files named without a
//   path (QMBAPI.ini) live there.
// - Drive paths ("c:/dpdump.txt", "C:\dir\x.bin") lie under one drive root: QMB_DRIVE_ROOT,
//   default ~/.qmb/drives, one folder per drive letter in lower case ("<root>/c/dpdump.txt").
// - Other paths are used as they are, with "\" turned into "/" (relative ones from the current
//   directory, as on the original).
// The environment is read at every call, so a test can point the process at a folder of its own.
#pragma once

#include <string>

#include "platform/win32/win32_types.h"

namespace win32 {

std::string windows_directory();
std::string drive_root();
// The host path of a Windows path.
std::string host_path(const std::string& windows_path);
// Creates the folder and its parents (as mkdir -p); false when that fails.
bool make_directories(const std::string& path);
// The whole contents of a file; false when it cannot be opened.
bool read_file(const std::string& path, std::string& text);
// Replaces a file's contents with `text` as one step (creating its folder when needed): another
// process reads the old text or the new, never half of one. False when it could not be written.
bool replace_file(const std::string& path, const std::string& text);

} // namespace win32

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
