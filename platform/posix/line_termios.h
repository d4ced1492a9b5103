#pragma once

#include "platform/serial_device.h"

#include <cstdint>
#include <optional>
#include <termios.h>

namespace platform::posix {

// The speed constant of a standard rate; nullopt for 0 and for rates that
// need termios2 (0 would hang the line up, so it is never mapped).
std::optional<speed_t> StandardSpeed(std::uint32_t baud);
std::optional<std::uint32_t> SpeedToBaud(speed_t speed);

// Puts data bits, parity, stop bits and the flag word into a termios; a field
// it cannot express leaves that part of the termios as it was. The speed is
// not touched. The line always becomes raw binary with CLOCAL and CREAD.
void ApplyLineSettings(const LineSettings& settings, termios& tio);
// The reverse; BaudRate stays 0 (the caller reads it from the driver).
LineSettings ReadLineSettings(const termios& tio);

} // namespace platform::posix
