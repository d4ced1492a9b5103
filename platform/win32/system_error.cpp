#include "platform/system_error.h"

#include "platform/win32/wide_text.h"

#include <string>
#include <windows.h>

namespace platform {

namespace {
thread_local int lastError = 0;
} // namespace

int GetLastError() {
    return lastError;
}

void SetLastError(int code) {
    lastError = code;
}

// The codes are Win32 error codes (GetLastError's), so the text is the one
// Windows itself shows, in the user's language.
std::string SysErrorMessage(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        text = win32::Narrow(std::wstring_view(buffer, length));
    } else {
        text = "Unknown error " + std::to_string(code);
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    while (!text.empty() &&
           (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.' || text.back() == 0x7F)) {
        text.pop_back();
    }
    return text;
}

} // namespace platform
