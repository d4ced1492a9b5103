#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The device names of the serial ports the system lists, in natural order
// (ttyS2 before ttyS10); consoles, virtual terminals and pseudo-terminals are
// left out. Nothing is opened. On Linux the list comes from the sysfs tree
// under sysRoot and names paths under devRoot; tests pass a tree of their own.
std::vector<std::string> ListSerialPortCandidates(const std::filesystem::path& sysRoot = "/sys",
                                                  const std::filesystem::path& devRoot = "/dev");

// Why a machine may list no serial port and what to do about it, in plain
// words for a person, as this system has it.
std::string NoPortAdvice();

} // namespace platform
