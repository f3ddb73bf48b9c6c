// The board SDK's status codes, one table: the exported enum of QMBAPI.h with each code's name.
#pragma once

#include "qmb/QMBAPI.h"

namespace qmb::core {

struct StatusEntry
{
    int code;
    const char* name;
};

inline constexpr StatusEntry kStatusTable[] = {
    {QMB_OK, "QMB_OK"},
    {QMB_ERR_DEVICE_NUMBER, "QMB_ERR_DEVICE_NUMBER"},
    {QMB_ERR_CHANNEL, "QMB_ERR_CHANNEL"},
    {QMB_ERR_INIT, "QMB_ERR_INIT"},
    {QMB_ERR_BOARD_MISMATCH, "QMB_ERR_BOARD_MISMATCH"},
    {QMB_ERR_VALUE, "QMB_ERR_VALUE"},
    {QMB_ERR_FULL, "QMB_ERR_FULL"},
    {QMB_ERR_NOT_SUPPORTED, "QMB_ERR_NOT_SUPPORTED"},
    {QMB_ERR_MASK, "QMB_ERR_MASK"},
    {QMB_ERR_PARM_KIND, "QMB_ERR_PARM_KIND"},
    {QMB_ERR_BOARD_IN_USE, "QMB_ERR_BOARD_IN_USE"},
    {QMB_ERR_BUFFER_SIZE, "QMB_ERR_BUFFER_SIZE"},
    {QMB_ERR_WINDOW_COUNT, "QMB_ERR_WINDOW_COUNT"},
    {QMB_ERR_NULL_POINTER, "QMB_ERR_NULL_POINTER"},
    {QMB_ERR_VGA_ADDRESS, "QMB_ERR_VGA_ADDRESS"},
    {QMB_ERR_NO_CHANNELS, "QMB_ERR_NO_CHANNELS"},
    {QMB_ERR_VIDEO_STANDARD, "QMB_ERR_VIDEO_STANDARD"},
    {QMB_ERR_TIMEOUT, "QMB_ERR_TIMEOUT"},
    {QMB_ERR_START_CODE, "QMB_ERR_START_CODE"},
    {QMB_ERR_RUN_STATE, "QMB_ERR_RUN_STATE"},
    {QMB_ERR_PACKET, "QMB_ERR_PACKET"},
    {QMB_ERR_SEQUENCE_CONFLICT, "QMB_ERR_SEQUENCE_CONFLICT"},
    {QMB_ERR_FONT_SIZE, "QMB_ERR_FONT_SIZE"},
    {QMB_ERR_WINDOW, "QMB_ERR_WINDOW"},
    {QMB_ERR_ENCODER_NUMBER, "QMB_ERR_ENCODER_NUMBER"},
    {QMB_ERR_DECODER_NUMBER, "QMB_ERR_DECODER_NUMBER"},
    {QMB_ERR_SEQUENCE_LIMIT, "QMB_ERR_SEQUENCE_LIMIT"},
    {QMB_ERR_FPGA_TABLE, "QMB_ERR_FPGA_TABLE"},
    {QMB_ERR_SEQUENCE_ORDER, "QMB_ERR_SEQUENCE_ORDER"},
    {QMB_ERR_STRUCT_SIZE, "QMB_ERR_STRUCT_SIZE"},
    {QMB_ERR_STREAM_BUSY, "QMB_ERR_STREAM_BUSY"},
    {QMB_ERR_RESTART_REQUIRED, "QMB_ERR_RESTART_REQUIRED"},
    {QMB_ERR_AUX_RESET, "QMB_ERR_AUX_RESET"},
    {QMB_ERR_PIXEL_TYPE, "QMB_ERR_PIXEL_TYPE"},
};

// The name of a status, or null for a value that is none of the library's codes.
constexpr const char* status_name(int code)
{
    for (const StatusEntry& e : kStatusTable)
        if (e.code == code)
            return e.name;
    return nullptr;
}

// Internal routines write their own error line and return this; the exports turn it into a status.
inline constexpr int kFailed = -1;

} // namespace qmb::core
