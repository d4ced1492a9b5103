#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// Key presses from a terminal, one at a time as typed, without echo, while
// this lives; the terminal gets its settings back when it goes. Ctrl+C and
// the like still raise their signals.
class TerminalKeys {
public:
    // Inactive when fd is not a terminal or its settings cannot be changed.
    explicit TerminalKeys(int fd);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    [[nodiscard]] bool Active() const;
    // Waits at most timeout for typed bytes; returns those waiting, or
    // nothing. An ended terminal gives nothing from then on.
    std::string Read(std::chrono::milliseconds timeout);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
