#include "platform/keyboard.h"

#include "platform/win32/wide_text.h"

#include <io.h>
#include <windows.h>

namespace platform {

struct TerminalKeys::State {
    HANDLE input = INVALID_HANDLE_VALUE; // the console's, not owned
    DWORD saved = 0;
    bool active = false;
    bool ended = false;
};

TerminalKeys::TerminalKeys(int fd) : state_(std::make_unique<State>()) {
    if (fd < 0) {
        return;
    }
    // The C runtime hands its handles over as integers.
    state_->input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
    if (state_->input == INVALID_HANDLE_VALUE || ::GetConsoleMode(state_->input, &state_->saved) == 0) {
        return;
    }
    // Processed input stays: Ctrl+C must still stop the program the usual way.
    state_->active = ::SetConsoleMode(state_->input, ENABLE_PROCESSED_INPUT) != 0;
}

TerminalKeys::~TerminalKeys() {
    if (state_->active) {
        (void)::SetConsoleMode(state_->input, state_->saved);
    }
}

bool TerminalKeys::Active() const {
    return state_->active;
}

// Key events are read as records, not as text, so the arrow keys can be
// handed on as a terminal sends them (ESC [ C and ESC [ D).
std::string TerminalKeys::Read(std::chrono::milliseconds timeout) {
    if (!state_->active || state_->ended) {
        return {};
    }
    const DWORD ready = ::WaitForSingleObject(state_->input, static_cast<DWORD>(timeout.count()));
    if (ready != WAIT_OBJECT_0) {
        if (ready == WAIT_FAILED) {
            state_->ended = true;
        }
        return {};
    }
    INPUT_RECORD records[32];
    DWORD count = 0;
    if (::ReadConsoleInputW(state_->input, records, 32, &count) == 0) {
        state_->ended = true;
        return {};
    }
    std::string result;
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType != KEY_EVENT || records[i].Event.KeyEvent.bKeyDown == 0) {
            continue;
        }
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        const WORD repeat = key.wRepeatCount == 0 ? 1 : key.wRepeatCount;
        for (WORD r = 0; r < repeat; ++r) {
            if (key.wVirtualKeyCode == VK_RIGHT) {
                result += "\x1b[C";
            } else if (key.wVirtualKeyCode == VK_LEFT) {
                result += "\x1b[D";
            } else if (key.uChar.UnicodeChar != 0) {
                result += win32::Narrow(std::wstring_view(&key.uChar.UnicodeChar, 1));
            }
        }
    }
    return result;
}

} // namespace platform
