#include "platform/keyboard.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

struct TerminalKeys::State {
    int fd = -1;
    termios saved{};
    bool active = false;
    bool ended = false;
};

TerminalKeys::TerminalKeys(int fd) : state_(std::make_unique<State>()) {
    state_->fd = fd;
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &state_->saved) != 0) {
        return;
    }
    termios keys = state_->saved;
    // ISIG stays: Ctrl+C must still stop the program the usual way.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    state_->active = ::tcsetattr(fd, TCSANOW, &keys) == 0;
}

TerminalKeys::~TerminalKeys() {
    if (state_->active) {
        // TCSADRAIN would wait for output a hung-up terminal never takes.
        (void)::tcsetattr(state_->fd, TCSANOW, &state_->saved);
    }
}

bool TerminalKeys::Active() const {
    return state_->active;
}

std::string TerminalKeys::Read(std::chrono::milliseconds timeout) {
    if (!state_->active || state_->ended) {
        return {};
    }
    pollfd p{state_->fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) {
        return {};
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
        // A closed terminal stays readable forever; stop polling it rather
        // than spin.
        state_->ended = true;
        return {};
    }
    char buffer[64];
    const ssize_t got = ::read(state_->fd, buffer, sizeof buffer);
    if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            state_->ended = true;
        }
        return {};
    }
    return {buffer, static_cast<std::size_t>(got)};
}

} // namespace platform
