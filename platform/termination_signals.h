#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// The stop signals (Ctrl+C's SIGINT, a polite kill's SIGTERM, and the
// terminal's SIGHUP unless started under nohup) as a descriptor an event loop
// can watch or a thread can wait on, instead of a handler that may run on any
// thread at any moment. Make it on the main thread before any thread starts:
// the signals are blocked for the calling thread, and threads started
// afterwards inherit that. They stay blocked for the rest of the process, so
// a second request while the program winds down cannot cut its shutdown
// short.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    [[nodiscard]] bool Ok() const;
    [[nodiscard]] const std::string& Error() const;
    // Readable once a signal is pending; -1 on Windows, where Ctrl+C and a
    // closed console window arrive as console control events.
    [[nodiscard]] int Handle() const;
    // Takes the pending signal: its number, or 0 when none.
    int Take();
    // Waits at most timeout for a signal and takes it: its number, or 0 when
    // none came.
    int Wait(std::chrono::milliseconds timeout);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
