#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// The program's strings are UTF-8; Windows names files, ports and messages in
// UTF-16. Bytes that are not UTF-8 become U+FFFD rather than failing.
std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

} // namespace platform::win32
