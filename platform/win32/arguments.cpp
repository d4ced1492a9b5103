#include "platform/arguments.h"

#include "platform/win32/wide_text.h"

#include <algorithm>
#include <windows.h>

// Needs windows.h before it.
#include <shellapi.h>

namespace platform {

// The UTF-16 command line, split by the same rules the C runtime splits argv
// by; argv serves where that fails.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv + std::min(argc, 1), argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win32::Narrow(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

void UseUtf8Console() {
    (void)::SetConsoleOutputCP(CP_UTF8);
}

} // namespace platform
