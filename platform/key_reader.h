#pragma once

#include <memory>
#include <string>

namespace platform {

// Single key presses from a terminal: while it lives, the terminal on fd
// hands over each key as it is pressed, without echo and without waiting
// for Enter; Ctrl+C and the other signal keys keep working. The terminal's
// settings come back when it goes. On anything but a terminal in the
// foreground it does nothing, so a script or a background job is left alone.
class KeyReader {
public:
    explicit KeyReader(int fd);
    ~KeyReader();
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    [[nodiscard]] bool Active() const;
    // True when a key is waiting; never waits.
    [[nodiscard]] bool Pending() const;
    // The bytes typed since the last call; never waits. A terminal that
    // has gone ends the reading for good.
    std::string Take();

private:
    struct Saved;
    int fd_;
    std::unique_ptr<Saved> saved_; // the settings to restore; null when inactive
};

} // namespace platform
