#include "platform/posix/tty_driver.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

namespace platform::posix {

namespace {

LineState ReadSystemLines(int fd) {
    LineState state;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        state.lines = lines;
    }
    serial_icounter_struct raw{};
    if (ioctl(fd, TIOCGICOUNT, &raw) == 0) {
        state.counters = LineCounters{raw.cts,     raw.dsr,    raw.rng, raw.dcd,        raw.frame,
                                      raw.overrun, raw.parity, raw.brk, raw.buf_overrun};
    }
    return state;
}

void AbandonSystemOutput(int fd, std::chrono::steady_clock::time_point finishBy) {
    // TIOCOUTQ counts what the driver holds for the line: the rest of the
    // write on the wire, if the board keeps reading. It is let finish, so
    // the board's next frame does not start inside a cut one. There is no
    // event for "sent" that a wait could end on without blocking for good,
    // so the count is read again each millisecond, until finishBy at most.
    int queued = 0;
    bool counted = ioctl(fd, TIOCOUTQ, &queued) == 0;
    while (counted && queued > 0 && std::chrono::steady_clock::now() < finishBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        counted = ioctl(fd, TIOCOUTQ, &queued) == 0;
    }
    // Nothing held on this side: a flush could only reach further, and on a
    // pty it takes what the far end has not read yet.
    if (counted && queued == 0) {
        return;
    }
    (void)tcflush(fd, TCOFLUSH);
    // Bytes a USB adapter has already taken are beyond the flush, and closing
    // waits for them up to the port's closing wait (30 s on USB serial and
    // CDC-ACM): a board that stopped reading would hold Close that long. Only
    // then is the port told not to wait, since the setting outlives this
    // program. Ordinary users get EPERM from most drivers; the close then
    // waits as the port is set up to.
    if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0) {
        return;
    }
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0 && info.closing_wait != ASYNC_CLOSING_WAIT_NONE) {
        info.closing_wait = ASYNC_CLOSING_WAIT_NONE;
        (void)ioctl(fd, TIOCSSERIAL, &info);
    }
}

bool Moved(const std::optional<int>& from, const std::optional<int>& to, int line) {
    return from && to && ((*from ^ *to) & line) != 0;
}

} // namespace

std::uint32_t LineEventsBetween(const LineState& from, const LineState& to) {
    std::uint32_t events = 0;
    const auto counted = [&](int LineCounters::*counter) {
        return from.counters && to.counters && (*from.counters).*counter != (*to.counters).*counter;
    };
    events |= counted(&LineCounters::cts) || Moved(from.lines, to.lines, TIOCM_CTS) ? EV_CTS : 0;
    events |= counted(&LineCounters::dsr) || Moved(from.lines, to.lines, TIOCM_DSR) ? EV_DSR : 0;
    events |= counted(&LineCounters::dcd) || Moved(from.lines, to.lines, TIOCM_CD) ? EV_RLSD : 0;
    events |= counted(&LineCounters::rng) || Moved(from.lines, to.lines, TIOCM_RNG) ? EV_RING : 0;
    const bool lineError =
        counted(&LineCounters::frame) || counted(&LineCounters::overrun) || counted(&LineCounters::parity);
    events |= lineError ? EV_ERR : 0;
    return events;
}

std::uint32_t LineErrorsBetween(const LineState& from, const LineState& to) {
    if (!from.counters || !to.counters) {
        return 0;
    }
    const LineCounters& a = *from.counters;
    const LineCounters& b = *to.counters;
    std::uint32_t errors = 0;
    errors |= a.bufOverrun != b.bufOverrun ? CE_RXOVER : 0;
    errors |= a.overrun != b.overrun ? CE_OVERRUN : 0;
    errors |= a.parity != b.parity ? CE_RXPARITY : 0;
    errors |= a.frame != b.frame ? CE_FRAME : 0;
    errors |= a.brk != b.brk ? CE_BREAK : 0;
    return errors;
}

TtyDriver SystemTtyDriver() {
    return {ReadSystemLines, WaitForModemChange, AbandonSystemOutput};
}

} // namespace platform::posix
