// The debug output and message box sinks.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/win32/debug_output.h"

namespace win32 {
namespace {

// Bounds the debug texts kept in memory.
constexpr size_t kKeptTexts = 20000;

// One mutex guards the texts, the boxes and the answer.
struct Sinks
{
    std::mutex lock;
    std::deque<std::string> texts;
    std::vector<message_boxes::Box> boxes;
    int answer = IDOK;
};

Sinks& sinks()
{
    // Never deleted, so the sinks outlive static destruction at exit.
    static auto* s = new Sinks;
    return *s;
}

bool debug_to_stderr()
{
    const char* v = std::getenv("QMB_DEBUG");
    // Enabled by any non-empty value except "0": "1" or "yes" turn printing on, an empty value or
    // "0" do not.
    return v && *v && std::string(v) != "0";
}

} // namespace

std::vector<std::string> debug_output::texts()
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    // Copied under the lock, so the caller's vector does not change with later calls.
    return {s.texts.begin(), s.texts.end()};
}

std::string debug_output::joined()
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    std::string all;
    for (auto& t : s.texts)
        all += t;
    return all;
}

bool debug_output::contains(const std::string& fragment)
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    for (auto& t : s.texts)
        if (t.find(fragment) != std::string::npos)
            return true;
    return false;
}

void debug_output::clear()
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    s.texts.clear();
}

std::vector<message_boxes::Box> message_boxes::shown()
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    return s.boxes;
}

void message_boxes::clear()
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    s.boxes.clear();
}

void message_boxes::set_answer(int answer)
{
    auto& s = sinks();
    std::lock_guard lock(s.lock);
    s.answer = answer;
}

} // namespace win32

void OutputDebugStringA(LPCSTR text)
{
    if (!text)
        return;
    auto& s = win32::sinks();
    std::lock_guard lock(s.lock);
    s.texts.emplace_back(text);
    // The oldest text is dropped after the push, so at most 20000 remain: the 20001st call drops
    // the first.
    if (s.texts.size() > win32::kKeptTexts)
        s.texts.pop_front();
    // The variable is read on every call, so a change takes effect at once; printing while holding
    // the lock keeps the stderr order the same as the call order.
    if (win32::debug_to_stderr())
        std::fputs(text, stderr);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    auto& s = win32::sinks();
    std::lock_guard lock(s.lock);
    // A null text becomes empty and a null caption becomes "Error".
    win32::message_boxes::Box box{text ? text : "", caption ? caption : "Error", type};
    std::fprintf(stderr, "[%s] %s\n", box.caption.c_str(), box.text.c_str());
    s.boxes.push_back(std::move(box));
    return s.answer;
}
