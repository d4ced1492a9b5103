#include "platform/console.h"

#include <io.h>
#include <windows.h>

namespace platform {

// _isatty is true for the NUL device too; only a console has a console mode.
bool IsTerminal(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

} // namespace platform
