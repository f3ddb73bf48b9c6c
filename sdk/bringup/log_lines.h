// The line numbers that the bring-up's timing lines and "DSP Lib Error %x at %d" lines carry.
// Each marks a step of the bring-up, not a line of this code: they are the numbers the boards'
// logs have always shown, which support reads logs against, so they stay as they are however
// this code moves.
#pragma once

namespace qmb::bringup::log_line {

inline constexpr int kPciOpened = 672;       // timing "Initialize PCI device driver"
inline constexpr int kFindDsp = 802;         // timing "Find and map DSP"
inline constexpr int kDspOpen = 823;         // dspmanDSPOpen failed
inline constexpr int kDspInfo = 824;         // dspmanDSPInfo failed
inline constexpr int kDspClose = 832;        // dspmanDSPClose of another board's DSP failed
inline constexpr int kDspStop = 850;         // dspmanDSPStop failed
inline constexpr int kDspStopped = 851;      // timing "DSP find, open and stop"
inline constexpr int kSharedMemCreate = 854; // dspmanSharedMemoryCreate of each shared block
inline constexpr int kEncSmCreate = 860;     // failed, in the blocks' order
inline constexpr int kDecSmCreate = 862;
inline constexpr int kEvtSigSmCreate = 864;
inline constexpr int kNebAudioSmCreate = 867;
inline constexpr int kSharedBlocksMade = 871; // timing "initialize DSP shared memory"
inline constexpr int kDspStarted = 976;       // timing "start DSP"
inline constexpr int kFpgaConfigured = 1051;  // timing "load and configure FPGA"
inline constexpr int kI2cReady = 1060;        // timing "wait for I2C ready"
inline constexpr int kEepromRead = 1104;      // timing "read EEPROM"

} // namespace qmb::bringup::log_line
