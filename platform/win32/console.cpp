#include "platform/console.h"

#include <io.h>
#include <windows.h>

namespace platform {

// _isatty is true for the NUL device too; only a console has a console mode.
bool IsTerminal(int fd) {
    // The C runtime hands its handles over as integers.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

} // namespace platform
