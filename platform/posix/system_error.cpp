#include "platform/system_error.h"

#include <cstring>
#include <utility>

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

std::string SysErrorMessage(int code) {
    // strerrordesc_np reads a constant table, so unlike strerror it is safe
    // from any thread; unknown codes get the same wording strerror uses.
    const char* description = strerrordesc_np(code);
    std::string text = description != nullptr ? description : "Unknown error " + std::to_string(code);
    // Trailing blanks, line ends, other control characters and full stops go.
    std::string cleaned = std::move(text);
    while (!cleaned.empty() && (static_cast<unsigned char>(cleaned.back()) <= 0x20 || cleaned.back() == '.' ||
                                cleaned.back() == 0x7F)) {
        cleaned.pop_back();
    }
    return cleaned;
}

} // namespace platform
