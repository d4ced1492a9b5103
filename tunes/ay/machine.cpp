#include "tunes/ay/machine.h"

#include <algorithm>
#include <new>
#include <z80ex/z80ex.h>

namespace tunes::z80 {

namespace {

constexpr std::uint8_t kRet = 0xC9;
constexpr std::uint8_t kEi = 0xFB;
constexpr std::uint8_t kRst38 = 0xFF;
constexpr std::uint8_t kHalt = 0x76;
constexpr std::uint16_t kInterruptVector = 0x0038;
constexpr std::uint16_t kLowRamStart = 0x4000;
constexpr std::uint16_t kRetPageEnd = 0x0100;
constexpr std::uint8_t kInterruptPage = 3;
// What the data bus holds while the interrupt is acknowledged: nothing
// drives it on a Spectrum, so interrupt mode 2 reads its vector at I*256+FF.
constexpr std::uint8_t kIdleBus = 0xFF;

constexpr std::uint8_t kCpcLatchPort = 0xF4;
constexpr std::uint8_t kCpcControlPort = 0xF6;
constexpr std::uint8_t kCpcSelect = 0xC0;
constexpr std::uint8_t kCpcWrite = 0x80;
constexpr std::uint16_t kSpectrumDecode = 0xC002;
constexpr std::uint16_t kSpectrumSelect = 0xC000;
constexpr std::uint16_t kSpectrumWrite = 0x8000;

// The I/O ports after the sound registers keep all eight bits.
constexpr std::uint8_t WidthMask(std::uint8_t reg) {
    return reg < ::ay::kRegisterCount ? ::ay::kWidthMask[reg] : 0xFF;
}
// A halted CPU refetches HALT: one M1 cycle of 4 T-states, R counting it.
constexpr std::uint64_t kHaltCycle = 4;
constexpr std::uint64_t kRefreshMask = 0x7F;

// DI; CALL init; then IM 2; EI; HALT; JR back to IM 2 when there is no
// interrupt routine, else IM 1; EI; HALT; CALL interrupt; JR back to IM 1.
std::vector<std::uint8_t> StartUpCode(std::uint16_t init, std::uint16_t interrupt) {
    const auto low = [](std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); };
    const auto high = [](std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); };
    std::vector<std::uint8_t> code{0xF3, 0xCD, low(init), high(init)};
    if (interrupt == 0) {
        code.insert(code.end(), {0xED, 0x5E, 0xFB, 0x76, 0x18, 0xFA});
    } else {
        code.insert(code.end(), {0xED, 0x56, 0xFB, 0x76, 0xCD, low(interrupt), high(interrupt), 0x18, 0xF7});
    }
    return code;
}

} // namespace

class Machine::Cpu {
public:
    explicit Cpu(Machine& machine)
        : context_(z80ex_create(ReadMemory, &machine, WriteMemory, &machine, ReadPort, &machine, WritePort,
                                &machine, ReadInterruptVector, &machine)) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Cpu() { z80ex_destroy(context_); }
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;
    Cpu(Cpu&&) = delete;
    Cpu& operator=(Cpu&&) = delete;

    [[nodiscard]] Z80EX_CONTEXT* Get() const { return context_; }

private:
    static Z80EX_BYTE ReadMemory(Z80EX_CONTEXT*, Z80EX_WORD address, int m1, void* machine) {
        auto* self = static_cast<Machine*>(machine);
        const std::uint8_t value = self->memory_[address];
        // Asking the library whether it halted after every step costs more
        // than noting each opcode fetch that might be a HALT.
        self->haltFetched_ = self->haltFetched_ || (m1 != 0 && value == kHalt);
        return value;
    }
    static void WriteMemory(Z80EX_CONTEXT*, Z80EX_WORD address, Z80EX_BYTE value, void* machine) {
        static_cast<Machine*>(machine)->memory_[address] = value;
    }
    static Z80EX_BYTE ReadPort(Z80EX_CONTEXT*, Z80EX_WORD port, void* machine) {
        return static_cast<Machine*>(machine)->ReadPort(port);
    }
    static void WritePort(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* machine) {
        static_cast<Machine*>(machine)->WritePort(port, value);
    }
    static Z80EX_BYTE ReadInterruptVector(Z80EX_CONTEXT*, void*) { return kIdleBus; }

    Z80EX_CONTEXT* context_;
};

std::string MachineMissing() {
    return {};
}

Machine::Machine(const Song& song, Stepping stepping) : stepping_(stepping) {
    std::fill(memory_.begin(), memory_.begin() + kRetPageEnd, kRet);
    std::fill(memory_.begin() + kRetPageEnd, memory_.begin() + kLowRamStart, kRst38);
    memory_[kInterruptVector] = kEi;
    for (const Block& block : song.blocks) {
        const std::size_t room = memory_.size() - block.address;
        const Bytes data = block.data.first(std::min(block.data.size(), room));
        std::copy(data.begin(), data.end(), memory_.begin() + block.address);
    }
    const std::uint16_t init =
        song.init != 0 || song.blocks.empty() ? song.init : song.blocks.front().address;
    const std::vector<std::uint8_t> code = StartUpCode(init, song.interrupt);
    std::copy(code.begin(), code.end(), memory_.begin());

    cpu_ = std::make_unique<Cpu>(*this);
    Z80EX_CONTEXT* cpu = cpu_->Get();
    z80ex_reset(cpu);
    for (const Z80_REG_T reg : {regAF, regBC, regDE, regHL, regAF_, regBC_, regDE_, regHL_, regIX, regIY}) {
        z80ex_set_reg(cpu, reg, song.registerWord);
    }
    z80ex_set_reg(cpu, regSP, song.stack);
    z80ex_set_reg(cpu, regPC, 0);
    z80ex_set_reg(cpu, regI, kInterruptPage);
    z80ex_set_reg(cpu, regR, 0);
    z80ex_set_reg(cpu, regR7, 0);
    z80ex_set_reg(cpu, regIM, 0);
    z80ex_set_reg(cpu, regIFF1, 0);
    z80ex_set_reg(cpu, regIFF2, 0);
}

Machine::~Machine() = default;

Frame Machine::RunFrame() {
    Z80EX_CONTEXT* cpu = cpu_->Get();
    // A step never starts before the running frame's first T-state, so the
    // window is simply the frame's first kInterruptTStates.
    const std::uint64_t windowEnd = frameEnd_ - kFrameTStates + kInterruptTStates;
    const bool skip = stepping_ == Stepping::SkipHalt;
    while (now_ < frameEnd_) {
        // The line is sampled only between whole instructions, never after a
        // prefix byte; z80ex_int itself refuses while interrupts are disabled
        // and right after EI.
        if (now_ < windowEnd && z80ex_last_op_type(cpu) == 0) {
            if (const int taken = z80ex_int(cpu); taken > 0) {
                now_ += static_cast<std::uint64_t>(taken);
                continue;
            }
        }
        if (skip && haltFetched_) {
            haltFetched_ = false;
            if (z80ex_doing_halt(cpu) != 0) {
                SkipHalt();
                continue;
            }
        }
        now_ += static_cast<std::uint64_t>(z80ex_step(cpu));
    }
    Frame frame;
    if (finished_) {
        frame = *finished_;
        finished_.reset();
    } else {
        frame = CurrentFrame();
        envelopeWritten_ = false;
    }
    frameEnd_ += kFrameTStates;
    return frame;
}

// The next thing a halted CPU can do is take the interrupt at the start of
// the next frame (or, with interrupts off, nothing at all): every HALT cycle
// until the first one that ends at or after the frame's end is skipped. The
// interrupt window is longer than a HALT cycle, so that T-state lies in it.
void Machine::SkipHalt() {
    Z80EX_CONTEXT* cpu = cpu_->Get();
    const std::uint64_t cycles = (frameEnd_ - now_ + kHaltCycle - 1) / kHaltCycle;
    // R counts one per M1 cycle; a program sees only its low seven bits
    // (bit 7 is kept apart), so the count is kept modulo 128.
    const std::uint64_t r = z80ex_get_reg(cpu, regR);
    z80ex_set_reg(cpu, regR, static_cast<Z80EX_WORD>((r + cycles) & kRefreshMask));
    now_ += cycles * kHaltCycle;
}

Frame Machine::CurrentFrame() const {
    Frame frame;
    std::copy_n(chip_.begin(), ::ay::kRegisterCount, frame.begin());
    if (!envelopeWritten_) {
        frame[::ay::kEnvelopeShape] = kNoEnvelopeWrite;
    }
    return frame;
}

void Machine::SelectRegister(std::uint8_t value) {
    // The chip's upper address bits must be 0, or it is not addressed at all.
    selected_.reset();
    if (value < ::ay::kAddressableRegisters) {
        selected_ = value;
    }
}

void Machine::WriteRegister(std::uint64_t at, std::uint8_t value) {
    if (!selected_) {
        return;
    }
    if (at >= frameEnd_ && !finished_) {
        finished_ = CurrentFrame();
        envelopeWritten_ = false;
    }
    const std::uint8_t reg = *selected_;
    chip_[reg] = value & WidthMask(reg);
    if (reg < ::ay::kRegisterCount) {
        wroteChip_ = true;
        envelopeWritten_ = envelopeWritten_ || reg == ::ay::kEnvelopeShape;
    }
}

std::uint8_t Machine::ReadPort(std::uint16_t port) const {
    const auto high = static_cast<std::uint8_t>(port >> 8);
    if (high != kCpcLatchPort && high != kCpcControlPort && (port & kSpectrumDecode) == kSpectrumSelect) {
        return selected_ ? chip_[*selected_] : kIdleBus;
    }
    return kIdleBus;
}

void Machine::WritePort(std::uint16_t port, std::uint8_t value) {
    const std::uint64_t at = now_ + static_cast<std::uint64_t>(z80ex_op_tstate(cpu_->Get()));
    const auto high = static_cast<std::uint8_t>(port >> 8);
    if (high == kCpcLatchPort) {
        cpcLatch_ = value;
    } else if (high == kCpcControlPort) {
        const auto function = static_cast<std::uint8_t>(value & kCpcSelect);
        if (function == kCpcSelect) {
            SelectRegister(cpcLatch_);
        } else if (function == kCpcWrite) {
            cpc_ = cpc_ || selected_.has_value();
            WriteRegister(at, cpcLatch_);
        }
    } else if ((port & kSpectrumDecode) == kSpectrumSelect) {
        SelectRegister(value);
    } else if ((port & kSpectrumDecode) == kSpectrumWrite) {
        WriteRegister(at, value);
    }
}

std::vector<std::uint16_t> Machine::CpuState() const {
    std::vector<std::uint16_t> state;
    for (int reg = regAF; reg <= regIFF2; ++reg) {
        const Z80EX_WORD value = z80ex_get_reg(cpu_->Get(), static_cast<Z80_REG_T>(reg));
        state.push_back(reg == regR ? static_cast<std::uint16_t>(value & kRefreshMask) : value);
    }
    state.push_back(static_cast<std::uint16_t>(z80ex_doing_halt(cpu_->Get())));
    return state;
}

} // namespace tunes::z80
