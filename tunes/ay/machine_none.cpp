// The machine of a build without libz80ex (the Windows build, where no
// Windows build of it could be made): the reader answers every .ay song with
// MachineMissing's words before a Machine is ever made.

#include "tunes/ay/machine.h"

#include <stdexcept>

namespace tunes::z80 {

class Machine::Cpu {};

std::string MachineMissing() {
    return "this build cannot play .ay songs: its Z80 emulator (libz80ex) is not part of it";
}

Machine::Machine(const Song& /*song*/, Stepping stepping) : stepping_(stepping) {
    throw std::logic_error(MachineMissing());
}

Machine::~Machine() = default;

Frame Machine::RunFrame() {
    throw std::logic_error(MachineMissing());
}

std::vector<std::uint16_t> Machine::CpuState() const {
    throw std::logic_error(MachineMissing());
}

} // namespace tunes::z80
