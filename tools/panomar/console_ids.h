// The console's window ids; other pages and the tests find controls by them.
#pragma once

namespace tools::console {

enum ConsoleId
{
    ID_QUIT = 6001,
    ID_ABOUT = 6004,
    ID_TREE = 6006,
    ID_DEVICE_NUMBER = 6007,
    ID_SERIAL_NUMBER = 6008,
    ID_TEMPERATURE = 6009,
    ID_FRAME = 6010,
    ID_DIGITAL_IN = 6011,
    ID_DIGITAL_OUT = 6012,
    ID_TIMER = 6013,
    ID_SPLITTER = 6014,
    ID_NOTEBOOK = 6015,
    ID_VIDEO_DETECT = 6016,
    ID_FAST_LOCK = 6017,
};

} // namespace tools::console
