#pragma once

#include <cstdint>

namespace platform::posix {

// Any bit rate the driver accepts, through termios2 and BOTHER. These live
// apart because the kernel's termios definitions clash with the C library's.
// Both return false with errno set when the driver refuses.
bool SetCustomBaudRate(int fd, std::uint32_t baud);
// The output rate as the driver keeps it, standard or not.
bool GetBaudRate(int fd, std::uint32_t& baud);

} // namespace platform::posix
