// OutputDebugStringA and MessageBoxA. Both go into sinks of the process that tests read.
// Debug output is also printed on stderr when QMB_DEBUG is set; a message box is always printed
// on stderr (it is what the user was meant to see) and answers with the preset answer (IDOK
// unless a test chose another).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32_types.h"

#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_YESNO 0x4u
#define MB_ICONERROR 0x10u
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONSTOP MB_ICONERROR
#define MB_ICONQUESTION 0x20u
#define MB_ICONWARNING 0x30u
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x40u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

void OutputDebugStringA(LPCSTR text);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace win32 {

namespace debug_output {
// Every OutputDebugStringA text since the last clear, one entry a call (the newest 20000 kept).
std::vector<std::string> texts();
// The texts joined together.
std::string joined();
bool contains(const std::string& fragment);
void clear();
} // namespace debug_output

namespace message_boxes {
struct Box
{
    std::string text;
    std::string caption;
    UINT type = 0;
};
std::vector<Box> shown();
void clear();
// The answer the following boxes give (IDOK by default).
void set_answer(int answer);
} // namespace message_boxes

} // namespace win32
