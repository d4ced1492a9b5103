#include "tests/firmware/board_simulation.h"

#include <algorithm>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iomanip>
#include <ostream>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_irq.h>
#include <stdexcept>

namespace firmware_test {

namespace {

// Port bits of the board's wiring.
constexpr std::uint8_t kBc1 = 1u << 0;      // PC0
constexpr std::uint8_t kBdir = 1u << 1;     // PC1
constexpr std::uint8_t kNotReset = 1u << 2; // PC2
constexpr std::uint8_t kLed = 1u << 5;      // PB5
constexpr int kClockPin = 2;                // PB2, OC1B

constexpr std::uint8_t kIdle = 0;
constexpr std::uint8_t kRead = 1;
constexpr std::uint8_t kWrite = 2;
constexpr std::uint8_t kLatch = 3;

// ATmega328P data-space address of PORTB.
constexpr std::uint16_t kPortB = 0x25;

// simavr talks about every ELF it loads and warns, at every reset, about
// timer registers it finds in their power-on mode; only its errors are
// worth a line in a test log.
void QuietLogger(avr_t* /*avr*/, const int level, const char* format, va_list args) {
    if (level <= LOG_ERROR) {
        std::vfprintf(stderr, format, args);
    }
}

void DestroyAvr(avr_t* avr) {
    if (avr != nullptr) {
        avr_terminate(avr);
        std::free(avr); // NOLINT: simavr allocates the core with malloc
    }
}

// The simulator's own sleep paces a sleeping core to the wall clock; the
// tests want simulated time only.
void NoSleep(avr_t* /*avr*/, avr_cycle_count_t /*howLong*/) {}

} // namespace

} // namespace firmware_test

// simavr's teardown keeps what it allocated for its signals (names, hook
// lists, pools); only AddressSanitizer's leak check, when built in, asks.
extern "C" const char* __lsan_default_suppressions() { // NOLINT: the sanitizer's name
    return "leak:libsimavr.so\n";
}

namespace firmware_test {

void PrintTo(const RegisterWrite& write, std::ostream* out) {
    *out << "R" << int{write.reg} << "=0x" << std::hex << std::setw(2) << std::setfill('0')
         << int{write.value} << std::dec << " @" << ToNs(write.at) / 1e6 << "ms";
}

// What elf_read_firmware allocates is the caller's to free.
struct BoardSimulation::LoadedElf {
    elf_firmware_t firmware{};

    LoadedElf() = default;
    LoadedElf(const LoadedElf&) = delete;
    LoadedElf& operator=(const LoadedElf&) = delete;
    ~LoadedElf() {
        for (std::uint32_t i = 0; i < firmware.symbolcount; ++i) {
            std::free(firmware.symbol[i]); // NOLINT: simavr allocates with malloc
        }
        std::free(firmware.symbol);   // NOLINT
        std::free(firmware.flash);    // NOLINT
        std::free(firmware.eeprom);   // NOLINT
        std::free(firmware.fuse);     // NOLINT
        std::free(firmware.lockbits); // NOLINT
    }
};

struct BoardSimulation::PortHook {
    BoardSimulation* board;
    char port;
};

BoardSimulation::BoardSimulation(const std::string& elfPath, bool watchClock)
    : elf_(std::make_unique<LoadedElf>()), avr_(nullptr, DestroyAvr) {
    avr_global_logger_set(QuietLogger);
    if (elf_read_firmware(elfPath.c_str(), &elf_->firmware) != 0) {
        throw std::runtime_error("cannot read the firmware " + elfPath);
    }
    avr_.reset(avr_make_mcu_by_name("atmega328p"));
    if (!avr_) {
        throw std::runtime_error("simavr has no ATmega328P");
    }
    avr_init(avr_.get());
    avr_load_firmware(avr_.get(), &elf_->firmware);
    avr_->frequency = kCpuHz;
    avr_->sleep = NoSleep;

    // Neither echo the board's text on the console nor pace a polling
    // program to the wall clock.
    std::uint32_t flags = 0;
    avr_ioctl(avr_.get(), AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(
        avr_io_getirq(avr_.get(), AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
        [](avr_irq_t*, std::uint32_t value, void* self) {
            static_cast<BoardSimulation*>(self)->received_.push_back(static_cast<char>(value));
        },
        this);

    // One notice per port write carries the whole port, so BDIR and BC1
    // written together arrive together, as they reach the chip.
    for (const char port : {'B', 'C', 'D'}) {
        hooks_.push_back(std::make_unique<PortHook>(PortHook{this, port}));
        avr_irq_register_notify(
            avr_io_getirq(avr_.get(), AVR_IOCTL_IOPORT_GETIRQ(port), IOPORT_IRQ_PIN_ALL),
            [](avr_irq_t*, std::uint32_t value, void* param) {
                const auto* hook = static_cast<PortHook*>(param);
                hook->board->OnPort(hook->port, static_cast<std::uint8_t>(value));
            },
            hooks_.back().get());
    }
    if (watchClock) {
        avr_irq_register_notify(
            avr_io_getirq(avr_.get(), AVR_IOCTL_IOPORT_GETIRQ('B'), kClockPin),
            [](avr_irq_t*, std::uint32_t value, void* self) {
                auto* board = static_cast<BoardSimulation*>(self);
                if ((value & 1) != 0) {
                    board->clockRises_.push_back(board->avr_->cycle);
                }
            },
            this);
    }
}

BoardSimulation::~BoardSimulation() = default;

Cycle BoardSimulation::Now() const {
    return avr_->cycle;
}

void BoardSimulation::RunUntil(Cycle cycle) {
    while (avr_->cycle < cycle) {
        const int state = avr_run(avr_.get());
        if (state == cpu_Done || state == cpu_Crashed) {
            FAIL() << "the firmware stopped (simavr state " << state << ") at cycle " << avr_->cycle;
        }
    }
}

void BoardSimulation::RunUntilLine() {
    const Cycle limit = Now() + kCpuHz;
    while (received_.find("\r\n") == std::string::npos && Now() < limit) {
        RunFor(Milliseconds(1));
    }
    ASSERT_NE(received_.find("\r\n"), std::string::npos) << "no line from the board; it sent: " << received_;
}

Cycle BoardSimulation::Send(std::span<const std::uint8_t> bytes, Cycle at) {
    Cycle next = std::max({at, lineFree_, Now() + 1});
    const bool idle = line_.empty();
    for (const std::uint8_t byte : bytes) {
        line_.emplace_back(next, byte);
        while (!handedOver_.empty() && handedOver_.front() <= next) {
            handedOver_.pop_front();
        }
        if (handedOver_.size() >= 60) {
            ADD_FAILURE() << "the line outruns the simulator's UART queue, which would drop bytes";
        }
        const Cycle previous = handedOver_.empty() ? 0 : handedOver_.back();
        handedOver_.push_back(std::max(previous, next) + kSimulatedByteCycles);
        next += kByteCycles;
    }
    lineFree_ = next;
    if (idle && !line_.empty()) {
        avr_cycle_timer_register(avr_.get(), line_.front().first - Now(), FeedLine, this);
    }
    return handedOver_.empty() ? next : handedOver_.back();
}

// A byte is handed to the UART when its stop bit ends.
Cycle BoardSimulation::FeedLine(avr_t* avr, Cycle when, void* self) {
    auto* board = static_cast<BoardSimulation*>(self);
    avr_irq_t* input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    while (!board->line_.empty() && board->line_.front().first <= when) {
        avr_raise_irq(input, board->line_.front().second);
        board->line_.pop_front();
    }
    return board->line_.empty() ? 0 : board->line_.front().first;
}

void BoardSimulation::OnPort(char port, std::uint8_t level) {
    const Cycle now = avr_->cycle;
    switch (port) {
    case 'B':
        portB_ = level;
        break;
    case 'C':
        if (inReset_ && (level & kNotReset) != 0) {
            inReset_ = false;
            resetReleased_ = now;
        } else if (!inReset_ && (level & kNotReset) == 0) {
            inReset_ = true;
            Fault("the chip was reset again", now);
        }
        OnControl(static_cast<std::uint8_t>(((level & kBdir) != 0 ? 2 : 0) | ((level & kBc1) != 0 ? 1 : 0)),
                  now);
        return;
    case 'D':
        portD_ = level;
        break;
    default:
        return;
    }
    OnBus(static_cast<std::uint8_t>((portD_ >> 2) | ((portB_ & 0x03) << 6)), now);
}

void BoardSimulation::OnBus(std::uint8_t bus, Cycle now) {
    if (bus == busValue_) {
        return;
    }
    if (control_ != kIdle) {
        Fault("the bus changed during a strobe", now);
    }
    if (holdPending_) {
        BusCycle& last = bus_.back();
        last.held = now - (last.start + last.width);
        holdPending_ = false;
    }
    busValue_ = bus;
    lastBusChange_ = now;
}

void BoardSimulation::OnControl(std::uint8_t control, Cycle now) {
    if (control == control_) {
        return;
    }
    if (control_ == kIdle) {
        if (control == kRead) {
            Fault("a read cycle drove the bus against the board", now);
        } else if (inReset_) {
            Fault("a strobe while the chip was in reset", now);
        }
        strobeStart_ = now;
    } else if (control != kIdle) {
        Fault("the strobe went from one kind to another without going idle", now);
    } else if (control_ == kLatch || control_ == kWrite) {
        const bool latch = control_ == kLatch;
        bus_.push_back(BusCycle{latch ? BusCycle::kLatch : BusCycle::kWrite, busValue_, strobeStart_,
                                now - strobeStart_, strobeStart_ - lastBusChange_, kNever});
        holdPending_ = true;
        if (latch) {
            // Address mode: DA7-DA4 must be 0 for a chip with A8 high and
            // /A9 low, or it ignores what follows.
            latched_ = busValue_ < 16 ? busValue_ : -1;
            if (latched_ < 0) {
                Fault("an address for no chip on the board", now);
            }
        } else if (latched_ < 0) {
            Fault("a write with no register latched", now);
        } else {
            writes_.push_back(RegisterWrite{static_cast<std::uint8_t>(latched_), busValue_, strobeStart_});
        }
    }
    control_ = control;
}

void BoardSimulation::Fault(const std::string& what, Cycle now) {
    faults_.push_back(what + " at " + std::to_string(ToNs(now) / 1e6) + " ms");
}

bool BoardSimulation::LedLit() const {
    return (Data(kPortB) & kLed) != 0;
}

std::uint8_t BoardSimulation::Data(std::uint16_t address) const {
    return avr_->data[address];
}

void BoardSimulation::ClearLogs() {
    bus_.clear();
    writes_.clear();
    faults_.clear();
    received_.clear();
    clockRises_.clear();
    holdPending_ = false;
}

} // namespace firmware_test
