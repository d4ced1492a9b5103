#pragma once

#include "serial/comm_port.h"

#include <cstdint>
#include <string_view>

namespace serial {

// How a port is set up to talk to a board.
struct LineSettings {
    std::uint32_t baud;
    std::uint8_t dataBits;
    TParity parity;
    TStopBit stopBits;
    std::uint32_t queueIn;
    std::uint32_t queueOut;
    TReceiveMode receiveMode;
    std::string_view terminator; // in the #13#10 notation
};

// The line the board listens on: 19200 baud, 8N1, no flow control (a port
// never uses any). The window keeps the same values among its stored
// settings (ComPort1 in apps/pyxton/form1.ui); a window test holds the two
// together, so the board hears the same line from either program.
inline constexpr LineSettings kBoardLine{19200, 8, ptNONE, sbONE, 8192, 8192, rmTERM, "#13#10"};

// Throws EComError when the terminator is not in the notation.
void ApplyLineSettings(TComPort& port, const LineSettings& line);

} // namespace serial
