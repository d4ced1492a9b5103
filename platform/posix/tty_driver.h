#pragma once

#include "platform/posix/modem_watcher.h"
#include "platform/serial_device.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::posix {

// The driver's counts of modem-line transitions and line errors since the
// device appeared (TIOCGICOUNT).
struct LineCounters {
    int cts = 0;
    int dsr = 0;
    int rng = 0;
    int dcd = 0;
    int frame = 0;
    int overrun = 0;
    int parity = 0;
    int brk = 0;
    int bufOverrun = 0;
};

struct LineState {
    std::optional<int> lines;             // TIOCM_ bits; absent where the driver has no modem lines
    std::optional<LineCounters> counters; // absent where the driver keeps no counters
};

// The EV_ bits of what changed from one state to a later one. A line that went
// on and off again in between shows only in its counter.
std::uint32_t LineEventsBetween(const LineState& from, const LineState& to);
// The CE_ bits of the errors counted from one state to a later one.
std::uint32_t LineErrorsBetween(const LineState& from, const LineState& to);

// The calls a real serial driver answers and a pty does not, apart so that
// tests can play a driver that has modem lines and line counters.
struct TtyDriver {
    std::function<LineState(int fd)> readLines;
    // Blocks until a modem input line changes: 0, or -1 with errno set.
    ModemWatcher::WaitOnce waitForLineChange;
    // Lets the line finish what it holds until finishBy, then drops what it
    // has not sent and lets the coming close skip waiting for it to drain.
    std::function<void(int fd, std::chrono::steady_clock::time_point finishBy)> abandonOutput;
};

TtyDriver SystemTtyDriver();

// OpenSerialDevice with the given driver calls.
std::unique_ptr<SerialDevice> OpenSerialDeviceWith(const std::string& name, TtyDriver driver);

} // namespace platform::posix
