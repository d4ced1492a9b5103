// Only the kernel's termios headers here; <termios.h> must stay out.
#include "platform/posix/custom_baud.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform::posix {

bool SetCustomBaudRate(int fd, std::uint32_t baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    // Input at the output rate: B0 in the input field means "same as output".
    tio.c_cflag |= BOTHER;
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        return false;
    }
    std::uint32_t applied = 0;
    return GetBaudRate(fd, applied) && applied == baud;
}

bool GetBaudRate(int fd, std::uint32_t& baud) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        return false;
    }
    baud = tio.c_ospeed;
    return true;
}

} // namespace platform::posix
