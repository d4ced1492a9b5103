#pragma once

#include "tunes/tune.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The ZX Spectrum (or Amstrad CPC) that an .ay song's own Z80 code runs on:
// 64 KiB of memory, the start-up code that calls the song's init and
// interrupt routines, a 50 Hz interrupt, and the sound chip's ports.
namespace tunes::z80 {

// T-states in one 50 Hz frame of a 48K Spectrum; every song runs on this
// time base, CPC songs too, so a song gives the same frames everywhere.
inline constexpr std::uint64_t kFrameTStates = 69'888;
// How long the interrupt line stays active at the start of each frame.
inline constexpr std::uint64_t kInterruptTStates = 32;
inline constexpr std::uint32_t kSpectrumClockHz = 1'773'400;
inline constexpr std::uint32_t kCpcClockHz = 1'000'000;

struct Block {
    std::uint16_t address = 0;
    Bytes data; // already clipped to the file and to the end of memory
};

struct Song {
    std::uint16_t registerWord = 0; // AF, BC, DE, HL, their shadows, IX and IY
    std::uint16_t stack = 0;
    std::uint16_t init = 0; // 0: the first block's address
    std::uint16_t interrupt = 0;
    std::vector<Block> blocks;
};

enum class Stepping {
    // A halted CPU jumps straight to the T-state at which it would wake.
    SkipHalt,
    // Every instruction, HALT's idle cycles too: what SkipHalt must equal.
    EveryInstruction,
};

// Why this build cannot run .ay songs, in plain words; empty when it can.
// A build without the Z80 emulator (libz80ex) has the reader but no machine.
std::string MachineMissing();

class Machine {
public:
    explicit Machine(const Song& song, Stepping stepping = Stepping::SkipHalt);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    Machine(Machine&&) = delete;
    Machine& operator=(Machine&&) = delete;

    // Runs the next 50 Hz frame and gives the chip's registers as they stand
    // at its last T-state; R13 is kNoEnvelopeWrite unless written in it.
    Frame RunFrame();

    // Whether any of R0..R13 has been written so far.
    [[nodiscard]] bool WroteChip() const { return wroteChip_; }
    // Whether the chip has been written through the Amstrad CPC's ports.
    [[nodiscard]] bool Cpc() const { return cpc_; }

    // The CPU's registers as a program can see them (R: its low seven bits),
    // in libz80ex's numbering, for comparing two runs.
    [[nodiscard]] std::vector<std::uint16_t> CpuState() const;
    [[nodiscard]] const std::array<std::uint8_t, 0x10000>& Memory() const { return memory_; }

private:
    // libz80ex's CPU, kept out of this header.
    class Cpu;

    void SkipHalt();
    Frame CurrentFrame() const;
    void SelectRegister(std::uint8_t value);
    void WriteRegister(std::uint64_t at, std::uint8_t value);
    std::uint8_t ReadPort(std::uint16_t port) const;
    void WritePort(std::uint16_t port, std::uint8_t value);

    std::array<std::uint8_t, 0x10000> memory_{};
    std::unique_ptr<Cpu> cpu_;
    Stepping stepping_;

    std::uint64_t now_ = 0;                  // T-state at which the current step began
    std::uint64_t frameEnd_ = kFrameTStates; // first T-state after the running frame

    std::array<std::uint8_t, ::ay::kAddressableRegisters> chip_{}; // masked to each register's width
    std::optional<std::uint8_t> selected_;
    std::uint8_t cpcLatch_ = 0;
    bool envelopeWritten_ = false; // in the frame that holds now_
    // The frame as it stood at frameEnd_, when a step that began before the
    // end wrote the chip after it.
    std::optional<Frame> finished_;
    bool wroteChip_ = false;
    bool haltFetched_ = false; // an opcode fetch read 0x76 since the last look

    bool cpc_ = false;
};

} // namespace tunes::z80
