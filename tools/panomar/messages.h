// How the console tells the user something: a modal box in the program; tests record the boxes and
// go on, so that no test waits on a window a person would close.
#pragma once

#include <string>
#include <vector>

namespace tools::console {

inline constexpr const char* default_caption = "Message"; // the toolkit's own

class Messages
{
public:
    virtual ~Messages() = default;
    virtual void show(const std::string& text, const std::string& caption) = 0;
};

// wxMessageBox: OK button, centred, no parent.
class BoxMessages : public Messages
{
public:
    void show(const std::string& text, const std::string& caption) override;
};

class RecordedMessages : public Messages
{
public:
    struct Box
    {
        std::string text, caption;
    };
    void show(const std::string& text, const std::string& caption) override
    {
        boxes.push_back({text, caption});
    }
    std::vector<Box> boxes;
};

} // namespace tools::console
