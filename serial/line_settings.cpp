#include "serial/line_settings.h"

#include <string>

namespace serial {

void ApplyLineSettings(TComPort& port, const LineSettings& line) {
    port.Baud = line.baud;
    port.DataBits = line.dataBits;
    port.Parity = line.parity;
    port.StopBits = line.stopBits;
    port.WinQSizeIn = line.queueIn;
    port.WinQSizeOut = line.queueOut;
    port.ReceiveMode = line.receiveMode;
    port.SetTerminator(std::string(line.terminator));
}

} // namespace serial
