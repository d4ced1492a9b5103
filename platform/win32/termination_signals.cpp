#include "platform/termination_signals.h"

#include "platform/system_error.h"
#include "platform/win32/unique_handle.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace platform {
namespace {

// The close button of the console window, a log-off and a shutdown: the
// counterpart of a terminal's SIGHUP, which Windows does not define.
constexpr int kConsoleClosed = 1;

// Windows calls a console control handler on a thread of its own, and one
// handler serves the whole process: the one TerminationSignals alive gets
// the requests through these.
std::atomic<int> pending{0};
std::atomic<HANDLE> arrived{nullptr}; // set while a TerminationSignals lives
std::atomic<HANDLE> finished{nullptr};

// How long a console close may wait for the program to wind down; Windows
// ends the process 5 s after the request anyway.
constexpr DWORD kCloseGrace = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    const HANDLE signal = arrived.load();
    if (signal == nullptr) {
        return FALSE;
    }
    const bool closing =
        event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    int expected = 0;
    pending.compare_exchange_strong(expected, closing ? kConsoleClosed : SIGINT);
    ::SetEvent(signal);
    if (closing) {
        // Returning ends the process at once; the board is left quiet first.
        const HANDLE done = finished.load();
        if (done != nullptr) {
            ::WaitForSingleObject(done, kCloseGrace);
        }
    }
    return TRUE;
}

} // namespace

struct TerminationSignals::State {
    win32::UniqueHandle arrived;
    win32::UniqueHandle finished;
    std::string error;
    bool installed = false;
};

TerminationSignals::TerminationSignals() : state_(std::make_unique<State>()) {
    state_->arrived.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    state_->finished.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state_->arrived || !state_->finished) {
        state_->error = "cannot watch for Ctrl+C: " + SysErrorMessage(static_cast<int>(::GetLastError()));
        return;
    }
    pending.store(0);
    finished.store(state_->finished.Get());
    arrived.store(state_->arrived.Get());
    if (::SetConsoleCtrlHandler(OnConsoleControl, TRUE) == 0) {
        state_->error = "cannot watch for Ctrl+C: " + SysErrorMessage(static_cast<int>(::GetLastError()));
        return;
    }
    state_->installed = true;
}

TerminationSignals::~TerminationSignals() {
    // A console close waiting in the handler may end the process now.
    if (state_->installed) {
        (void)::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    }
    arrived.store(nullptr);
    if (state_->finished) {
        ::SetEvent(state_->finished.Get());
    }
    finished.store(nullptr);
}

bool TerminationSignals::Ok() const {
    return state_->installed;
}

const std::string& TerminationSignals::Error() const {
    return state_->error;
}

// No descriptor stands for a console control event.
int TerminationSignals::Handle() const {
    return -1;
}

int TerminationSignals::Take() {
    if (!state_->installed) {
        return 0;
    }
    // Reset before taking: a request arriving in between sets it again.
    ::ResetEvent(state_->arrived.Get());
    return pending.exchange(0);
}

int TerminationSignals::Wait(std::chrono::milliseconds timeout) {
    if (!state_->installed) {
        return 0;
    }
    ::WaitForSingleObject(state_->arrived.Get(), static_cast<DWORD>(timeout.count()));
    return Take();
}

} // namespace platform
