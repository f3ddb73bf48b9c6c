// Profile (ini) files with the behaviour of the original's profile functions that our ini files
// rely on:
// - a file named without a path is in the Windows directory (paths.h); drive paths are mapped;
// - section and key names match without regard to case; surrounding white space of section
//   names, keys and values is ignored; a value in matching quotes loses them;
// - lines may end in CR LF or LF; lines starting with ';' are comments;
// - the first of duplicate sections and keys wins;
// - a missing file, section or key gives the default (trailing blanks of the default removed);
// - writing creates the file and the section, replaces the key's line where it stands and keeps
//   every other line as it was; new lines end in CR LF; a null value deletes the key, a null key
//   deletes the section; a section name, key or value that would break the file's lines (a line
//   end anywhere, ']' in a section name, '=' in a key) is refused with ERROR_INVALID_PARAMETER;
// - a null section lists the section names, a null key lists the keys of the section, each
//   ending in a zero, with one more zero at the end.
#pragma once

#include "platform/win32/win32_types.h"

// Returns the characters copied, without the terminating zero; a value cut to fit returns
// size - 1, a list cut to fit returns size - 2.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file);
// The value as an integer: optional white space and sign, then "0x" and hexadecimal digits or
// decimal digits, up to the first character that is not a digit ("12abc" gives 12, "abc" 0);
// a missing key or an empty value gives the default.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file);
// The section's "key=value" lines (as stored, trimmed), each ending in a zero, one more at the end.
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file);
