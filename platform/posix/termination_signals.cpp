#include "platform/termination_signals.h"

#include "platform/posix/unique_fd.h"
#include "platform/system_error.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {
namespace {

bool Ignored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// SIGHUP comes from a closed terminal or a dropped SSH session, and stopping
// then leaves a board quiet rather than holding its last note; but not when
// the process started with it ignored, which is what nohup asks for.
sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (!Ignored(SIGHUP)) {
        sigaddset(&set, SIGHUP);
    }
    return set;
}

} // namespace

struct TerminationSignals::State {
    posix::UniqueFd fd;
    std::string error;
};

TerminationSignals::TerminationSignals() : state_(std::make_unique<State>()) {
    const sigset_t set = StopSignalSet();
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        state_->error = "Cannot block the stop signals: " + SysErrorMessage(error);
        return;
    }
    const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        state_->error = "Cannot watch the stop signals: " + SysErrorMessage(errno);
        return;
    }
    state_->fd.Reset(fd);
}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::Ok() const {
    return state_->fd.Valid();
}
const std::string& TerminationSignals::Error() const {
    return state_->error;
}
int TerminationSignals::Handle() const {
    return state_->fd.Get();
}

int TerminationSignals::Take() {
    signalfd_siginfo info{};
    ssize_t n = 0;
    do {
        n = ::read(state_->fd.Get(), &info, sizeof info);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

int TerminationSignals::Wait(std::chrono::milliseconds timeout) {
    if (!Ok()) {
        return 0;
    }
    pollfd ready{state_->fd.Get(), POLLIN, 0};
    // Interrupted by another signal, it returns early without a request; the
    // caller waits again.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return 0;
    }
    return Take();
}

} // namespace platform
