// The statements of what the world does to a board: the cameras' standards, the audio inputs' tones
// and the script of events after the DSP starts.
#include "vboard/description_parsing.h"

namespace vboard::description {
namespace {

ScriptStep parse_at(int line, std::vector<std::string> words)
{
    ScriptStep step;
    step.line = line;
    // The word counts below are checked after take_board has handled the words.
    step.board = take_board(line, words);
    // Words 1 and 2 are read before the exact count is checked, so at least three are needed
    // first.
    if (words.size() < 3)
        throw DescriptionError(line, "at: expected at <time> alarm|camera|temperature|button|motion ...");
    step.at_ms = parse_time(line, words[1]);
    const std::string& what = words[2];
    // Every happening takes exactly one value word, as in at <time> alarm 3=on.
    if (words.size() != 4)
        throw DescriptionError(line, "at " + words[1] + " " + what + ": one value expected");
    const std::string& arg = words[3];
    if (what == "alarm" || what == "camera" || what == "motion") {
        auto [input, value] = key_value(line, arg);
        // Inputs are numbered from 1 in the text and stored from 0, so alarm 16=on gives input 15.
        step.input = static_cast<unsigned>(integer_in(line, what, input, 1, 16) - 1);
        if (what == "alarm" || what == "motion") {
            step.action = what == "alarm" ? ScriptAction::alarm : ScriptAction::motion;
            step.value = on_off(line, what + " " + input, value);
        } else {
            step.action = ScriptAction::camera;
            if (value != "lost" && value != "signal")
                throw DescriptionError(line, "camera " + input + "=" + value + ": expected lost or signal");
            // Only signal gives true; lost gives false, and anything else has already thrown.
            step.value = value == "signal";
        }
    } else if (what == "temperature") {
        step.action = ScriptAction::temperature;
        // The temperature is a whole number from -55 through 125 and is kept as it is given.
        step.value = static_cast<int>(integer_in(line, "temperature", arg, -55, 125));
    } else if (what == "button") {
        step.action = ScriptAction::button;
        step.value = on_off(line, "button", arg);
    } else {
        // When the word is unknown, the error lists the five words that are accepted.
        throw DescriptionError(line, "at: unknown happening \"" + what +
                                         "\" (alarm, camera, temperature, button, motion)");
    }
    return step;
}

PendingStandard parse_camera(int line, std::vector<std::string> words)
{
    PendingStandard p{line, take_board(line, words), 0, false};
    // Exactly three words: camera, the input number and standard=.
    if (words.size() != 3)
        throw DescriptionError(line, "camera: expected camera <n> standard=ntsc|pal [board=<index>]");
    p.input = static_cast<unsigned>(integer_in(line, "camera", words[1], 1, 16) - 1);
    auto [key, value] = key_value(line, words[2]);
    if (key != "standard" || (value != "ntsc" && value != "pal"))
        throw DescriptionError(line, "camera " + words[1] + ": expected standard=ntsc or standard=pal");
    // false means pal, because only ntsc and pal get this far.
    p.ntsc = value == "ntsc";
    return p;
}

PendingTone parse_audio(int line, std::vector<std::string> words)
{
    PendingTone p{line, take_board(line, words), 0, 0};
    if (words.size() != 3)
        throw DescriptionError(line, "audio: expected audio <n> tone=<hz> [board=<index>]");
    p.input = static_cast<unsigned>(integer_in(line, "audio", words[1], 1, 16) - 1);
    auto [key, value] = key_value(line, words[2]);
    if (key != "tone")
        throw DescriptionError(line, "audio " + words[1] + ": expected tone=<hz>");
    // Below half the inputs' 8 kHz sampling rate.
    p.hz = double(integer_in(line, "tone", value, 50, 3900));
    return p;
}

} // namespace

void camera_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    // A parse error throws before push_back, so a bad line adds nothing to the statements.
    s.standards.push_back(parse_camera(line, std::move(words)));
}

void audio_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    s.tones.push_back(parse_audio(line, std::move(words)));
}

void at_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    // Steps are appended in the order of the file's lines, and nothing here sorts them by at_ms.
    s.machine.script.push_back(parse_at(line, std::move(words)));
}

} // namespace vboard::description
