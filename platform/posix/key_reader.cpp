#include "platform/key_reader.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

struct KeyReader::Saved {
    termios settings{};
};

KeyReader::KeyReader(int fd) : fd_(fd) {
    if (::isatty(fd) != 1) {
        return;
    }
    // Changing the settings of our own terminal from a background job stops
    // the whole job (SIGTTOU). A terminal that is not the controlling one
    // has no foreground and sends no such signal.
    const pid_t foreground = ::tcgetpgrp(fd);
    if (foreground != -1 && foreground != ::getpgrp()) {
        return;
    }
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(fd, &saved->settings) != 0) {
        return;
    }
    termios keys = saved->settings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // A read returns at once with what is there, so the descriptor's own
    // flags, shared with the shell, stay as they are.
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &keys) != 0) {
        return;
    }
    saved_ = std::move(saved);
}

KeyReader::~KeyReader() {
    if (saved_) {
        // Keys typed but not read stay for the shell.
        (void)::tcsetattr(fd_, TCSANOW, &saved_->settings);
    }
}

bool KeyReader::Active() const {
    return saved_ != nullptr;
}

bool KeyReader::Pending() const {
    if (!saved_) {
        return false;
    }
    pollfd watched{fd_, POLLIN, 0};
    // A hung-up terminal reports POLLHUP as well; Take then ends the reading.
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string KeyReader::Take() {
    std::string keys;
    if (!saved_) {
        return keys;
    }
    std::array<char, 64> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got > 0) {
            keys.append(buffer.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 is "nothing more now" (VMIN 0) unless the line has hung up; then
        // the terminal is gone, and watching it would only spin.
        pollfd watched{fd_, POLLIN, 0};
        const bool hungUp = ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
        if ((got < 0 && errno != EAGAIN) || hungUp) {
            saved_.reset();
        }
        return keys;
    }
}

} // namespace platform
