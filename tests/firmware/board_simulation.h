#pragma once

// The board's firmware running on Debian's AVR simulator (simavr): an
// ATmega328P at 16 MHz fed bytes on its UART at the line's rate, with every
// bus cycle to the sound chip decoded from the pins it drives.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct avr_t;

namespace firmware_test {

using Cycle = std::uint64_t;

inline constexpr Cycle kCpuHz = 16'000'000;
inline constexpr double kNsPerCycle = 1e9 / kCpuHz;
// 19200 baud, 8N1: ten bits a byte.
inline constexpr Cycle kByteCycles = kCpuHz * 10 / 19200;
// simavr's UART hands the program a byte 11 bit times after the last one
// was read (it counts a parity bit whether or not there is one), so a
// stream with no pause reaches the firmware a tenth slower than it comes
// and backs up in the simulator's 64-byte input queue.
inline constexpr Cycle kSimulatedByteCycles = kCpuHz / 1000000 * 572;
inline constexpr Cycle kPacketPitch = kCpuHz / 50;
inline constexpr Cycle kNever = std::numeric_limits<Cycle>::max();

constexpr Cycle Milliseconds(double ms) {
    return static_cast<Cycle>(ms * kCpuHz / 1000);
}
constexpr double ToNs(Cycle cycles) {
    return static_cast<double>(cycles) * kNsPerCycle;
}

// One strobe on the chip's bus.
struct BusCycle {
    enum Kind { kLatch, kWrite } kind;
    std::uint8_t value; // on DA0-DA7 while the strobe was high
    Cycle start;
    Cycle width;
    Cycle settled; // the bus held value this long before the strobe rose
    Cycle held;    // and this long after it fell; kNever while it has not changed
};

struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t value;
    Cycle at;

    bool operator==(const RegisterWrite& other) const { return reg == other.reg && value == other.value; }
};
// Written as R7=0x38 in a test's failure message.
void PrintTo(const RegisterWrite& write, std::ostream* out);

class BoardSimulation {
public:
    // watchClock: also record the chip clock's rising edges on PB2, which
    // come 1.8 million times a simulated second.
    explicit BoardSimulation(const std::string& elfPath, bool watchClock = false);
    ~BoardSimulation();
    BoardSimulation(const BoardSimulation&) = delete;
    BoardSimulation& operator=(const BoardSimulation&) = delete;

    Cycle Now() const;
    void RunUntil(Cycle cycle);
    void RunFor(Cycle cycles) { RunUntil(Now() + cycles); }
    // Runs until the board has sent text ending in a line end, or fails the
    // test after a simulated second.
    void RunUntilLine();

    // Queues bytes on the line, one every 520 us, the first at `at` or as
    // soon as the bytes already queued have gone. Returns when the last has
    // reached the firmware (at the simulator's pace).
    Cycle Send(std::span<const std::uint8_t> bytes, Cycle at = 0);

    const std::vector<BusCycle>& BusCycles() const { return bus_; }
    const std::vector<RegisterWrite>& Writes() const { return writes_; }
    // What broke the bus protocol: strobes in reset, read cycles, a write
    // with no address latched, an address of another chip.
    const std::vector<std::string>& BusFaults() const { return faults_; }
    const std::string& Received() const { return received_; }
    // When /RESET rose, 0 while it has not.
    Cycle ResetReleased() const { return resetReleased_; }
    bool LedLit() const;
    const std::vector<Cycle>& ClockRises() const { return clockRises_; }
    // A byte of the microcontroller's data space (its I/O registers).
    std::uint8_t Data(std::uint16_t address) const;

    void ClearLogs();

private:
    struct PortHook;
    void OnPort(char port, std::uint8_t level);
    void OnControl(std::uint8_t control, Cycle now);
    void OnBus(std::uint8_t bus, Cycle now);
    void Fault(const std::string& what, Cycle now);
    static Cycle FeedLine(avr_t* avr, Cycle when, void* self);

    // The simulator may point into the loaded ELF's symbols until it ends,
    // so the ELF outlives it.
    struct LoadedElf;
    std::unique_ptr<LoadedElf> elf_;
    std::unique_ptr<avr_t, void (*)(avr_t*)> avr_;
    std::vector<std::unique_ptr<PortHook>> hooks_;

    std::uint8_t portB_ = 0, portD_ = 0;
    std::uint8_t control_ = 0; // BDIR << 1 | BC1
    bool inReset_ = true;
    Cycle resetReleased_ = 0;
    Cycle strobeStart_ = 0;
    std::uint8_t busValue_ = 0;
    Cycle lastBusChange_ = 0;
    bool holdPending_ = false;
    int latched_ = -1;

    std::deque<std::pair<Cycle, std::uint8_t>> line_;
    Cycle lineFree_ = 0;
    std::deque<Cycle> handedOver_; // when queued bytes reach the firmware

    std::vector<BusCycle> bus_;
    std::vector<RegisterWrite> writes_;
    std::vector<std::string> faults_;
    std::string received_;
    std::vector<Cycle> clockRises_;
};

} // namespace firmware_test
