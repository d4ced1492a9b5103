#pragma once

#include <string>

namespace platform {

// The calling thread's last system error code, kept by platform calls that
// report failure through it (OpenSerialDevice).
int GetLastError();
void SetLastError(int code);

// The system's text for an error code, with trailing blanks, line ends,
// other control characters and full stops removed.
std::string SysErrorMessage(int code);

} // namespace platform
