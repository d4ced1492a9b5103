#include "platform/port_candidates.h"

#include "platform/win32/wide_text.h"

#include <algorithm>
#include <cwctype>
#include <windows.h>

namespace platform {
namespace {

// The number of a name like COM12; 0 for anything else.
unsigned PortNumber(const std::wstring& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, L"COM") != 0) {
        return 0;
    }
    unsigned number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (std::iswdigit(name[i]) == 0) {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    return number;
}

} // namespace

// The serial ports that exist are the values under SERIALCOMM, each a
// driver's device name with the port's name as its data: one list for the
// board's USB adapter, a built-in port and a virtual one alike. Names other
// than COMn (a modem's, say) cannot be opened by the name alone and are left
// out. The roots are Linux's and mean nothing here.
std::vector<std::string> ListSerialPortCandidates(const std::filesystem::path& /*sysRoot*/,
                                                  const std::filesystem::path& /*devRoot*/) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::vector<unsigned> numbers;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameSize = 256;
        wchar_t data[64] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t); // room for a terminator the registry may omit
        DWORD type = 0;
        const LSTATUS status = ::RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        const std::wstring name(data, wcsnlen(data, dataSize / sizeof(wchar_t)));
        if (const unsigned number = PortNumber(name); number > 0) {
            numbers.push_back(number);
        }
    }
    ::RegCloseKey(key);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> names;
    names.reserve(numbers.size());
    for (const unsigned number : numbers) {
        // Only COM1 to COM9 are known to every part of Windows by their
        // plain names; from 10 on a port is reached through the device
        // namespace.
        names.push_back((number < 10 ? "COM" : R"(\\.\COM)") + std::to_string(number));
    }
    return names;
}

// pyxton-board needs a pseudo-terminal, which Windows has not, so the
// advice here is the board, its driver and a port no other program holds.
std::string NoPortAdvice() {
    return "No serial port to list: no board is plugged in, its driver is missing, or another program "
           "holds its port. Plug in the board; install its USB-serial driver (CH340, FTDI or CP210x); "
           "close the program that uses the port.";
}

} // namespace platform
