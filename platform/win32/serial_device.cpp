#include "platform/serial_device.h"

#include "platform/system_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/write_queue.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <windows.h>

namespace platform {

namespace win32 {

namespace {

constexpr std::size_t kDefaultOutputQueue = 8192;

// How long closing waits for the driver to give up an event wait it was told
// to end. A driver that never does keeps its OVERLAPPED: leaked, not freed
// under it.
constexpr DWORD kWaitCancelGrace = 2000;

HANDLE MakeEvent() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    }
    return event;
}

// An OVERLAPPED with its own event, for one kind of request at a time.
struct Request {
    Request() : event(MakeEvent()) {}
    OVERLAPPED* Fresh() {
        io = OVERLAPPED{};
        io.hEvent = event.Get();
        ::ResetEvent(event.Get());
        return &io;
    }
    UniqueHandle event;
    OVERLAPPED io{};
};

// The flag word is laid out as the DCB's bit fields are.
std::uint32_t FlagsOf(const DCB& dcb) {
    std::uint32_t flags = 0;
    flags |= dcb.fBinary != 0 ? 0x0001U : 0U;
    flags |= dcb.fParity != 0 ? 0x0002U : 0U;
    flags |= dcb.fOutxCtsFlow != 0 ? 0x0004U : 0U;
    flags |= dcb.fOutxDsrFlow != 0 ? 0x0008U : 0U;
    flags |= static_cast<std::uint32_t>(dcb.fDtrControl & 3U) << 4U;
    flags |= dcb.fDsrSensitivity != 0 ? 0x0040U : 0U;
    flags |= dcb.fTXContinueOnXoff != 0 ? 0x0080U : 0U;
    flags |= dcb.fOutX != 0 ? 0x0100U : 0U;
    flags |= dcb.fInX != 0 ? 0x0200U : 0U;
    flags |= dcb.fErrorChar != 0 ? 0x0400U : 0U;
    flags |= dcb.fNull != 0 ? 0x0800U : 0U;
    flags |= static_cast<std::uint32_t>(dcb.fRtsControl & 3U) << 12U;
    flags |= dcb.fAbortOnError != 0 ? 0x4000U : 0U;
    return flags;
}

void SetFlags(DCB& dcb, std::uint32_t flags) {
    dcb.fBinary = (flags >> 0U) & 1U;
    dcb.fParity = (flags >> 1U) & 1U;
    dcb.fOutxCtsFlow = (flags >> 2U) & 1U;
    dcb.fOutxDsrFlow = (flags >> 3U) & 1U;
    dcb.fDtrControl = (flags >> 4U) & 3U;
    dcb.fDsrSensitivity = (flags >> 6U) & 1U;
    dcb.fTXContinueOnXoff = (flags >> 7U) & 1U;
    dcb.fOutX = (flags >> 8U) & 1U;
    dcb.fInX = (flags >> 9U) & 1U;
    dcb.fErrorChar = (flags >> 10U) & 1U;
    dcb.fNull = (flags >> 11U) & 1U;
    dcb.fRtsControl = (flags >> 12U) & 3U;
    dcb.fAbortOnError = (flags >> 14U) & 1U;
}

class Win32SerialDevice final : public SerialDevice {
public:
    explicit Win32SerialDevice(UniqueHandle port);
    ~Win32SerialDevice() override;
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;
    Win32SerialDevice(Win32SerialDevice&&) = delete;
    Win32SerialDevice& operator=(Win32SerialDevice&&) = delete;

    bool GetState(LineSettings& settings) override;
    bool SetState(const LineSettings& settings) override;
    bool SetupQueues(std::uint32_t inSize, std::uint32_t outSize) override;
    bool SetEventMask(std::uint32_t mask) override;
    bool Purge() override;
    bool ClearDtr() override;
    bool ClearRts() override;
    bool GetModemStatus(std::uint32_t& status) override;
    bool ClearErrors(std::uint32_t& errors, std::uint32_t& waiting) override;
    void ArmWait() override;
    WaitOutcome Wait(const StopSignal& stop, std::uint32_t& eventMask) override;
    bool Read(void* buffer, std::uint32_t count) override;
    void Write(const void* data, std::uint32_t count) override;
    [[nodiscard]] std::size_t PendingWriteBytes() const override;
    [[nodiscard]] bool HungUp() const override;
    void DiscardOutput() override;

private:
    const UniqueHandle port_; // first: closed after everything below has let go of it
    std::atomic<std::uint32_t> eventMask_{0};

    // Event wait: used by the one thread that calls ArmWait and Wait. A wait
    // the stop signal interrupted stays with the driver and is taken up by
    // the next Wait, so nothing that happens in between is missed.
    std::unique_ptr<Request> waitRequest_ = std::make_unique<Request>();
    DWORD waitFound_ = 0; // written by the driver while waitPending_
    bool waitPending_ = false;
    bool deviceGone_ = false; // the driver refused an event wait: only the stop signal is left

    Request readRequest_; // Read runs on one thread at a time (the main thread)
    WriteQueue writes_;
};

Win32SerialDevice::Win32SerialDevice(UniqueHandle port)
    : port_(std::move(port)), writes_(port_.Get(), kDefaultOutputQueue) {}

Win32SerialDevice::~Win32SerialDevice() {
    DiscardOutput();
    if (waitPending_) {
        // An empty mask ends a pending event wait; the cancel is for drivers
        // that ignore that.
        (void)::SetCommMask(port_.Get(), 0);
        (void)::CancelIoEx(port_.Get(), &waitRequest_->io);
        if (::WaitForSingleObject(waitRequest_->event.Get(), kWaitCancelGrace) != WAIT_OBJECT_0) {
            (void)
                waitRequest_.release(); // NOLINT(bugprone-unused-return-value): the driver may still write it
        }
    }
}

// Once closing, nothing still waiting matters to the board, but a packet
// cut short would leave it hunting for the next trailer; what must not
// happen is a close that waits for a board that stopped reading. A purge
// would cut what the driver still holds of a write that finished, so it is
// kept for a write that did not.
void Win32SerialDevice::DiscardOutput() {
    DCB line{};
    line.DCBlength = sizeof line;
    const unsigned long baud = ::GetCommState(port_.Get(), &line) != 0 ? line.BaudRate : CBR_19200;
    if (!writes_.Close(baud)) {
        (void)::PurgeComm(port_.Get(), PURGE_TXABORT | PURGE_TXCLEAR);
    }
}

bool Win32SerialDevice::GetState(LineSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(port_.Get(), &dcb) == 0) {
        return false;
    }
    settings.BaudRate = dcb.BaudRate;
    settings.ByteSize = dcb.ByteSize;
    settings.Parity = static_cast<platform::Parity>(std::min<BYTE>(dcb.Parity, SPACEPARITY));
    settings.StopBits = static_cast<platform::StopBits>(std::min<BYTE>(dcb.StopBits, TWOSTOPBITS));
    settings.Flags = FlagsOf(dcb);
    return true;
}

// The parity and stop-bit codes are Windows' own (NOPARITY..SPACEPARITY,
// ONESTOPBIT..TWOSTOPBITS), and so is the flag word.
bool Win32SerialDevice::SetState(const LineSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(port_.Get(), &dcb) == 0) {
        return false;
    }
    dcb.BaudRate = settings.BaudRate;
    dcb.ByteSize = settings.ByteSize;
    dcb.Parity = static_cast<BYTE>(settings.Parity);
    dcb.StopBits = static_cast<BYTE>(settings.StopBits);
    SetFlags(dcb, settings.Flags);
    return ::SetCommState(port_.Get(), &dcb) != 0;
}

// The driver's buffers follow the request where it can; the bound on what
// Write keeps waiting follows it always.
bool Win32SerialDevice::SetupQueues(std::uint32_t inSize, std::uint32_t outSize) {
    writes_.SetLimit(outSize);
    return ::SetupComm(port_.Get(), inSize, outSize) != 0;
}

// The EV_ bits are Windows' own.
bool Win32SerialDevice::SetEventMask(std::uint32_t mask) {
    eventMask_.store(mask);
    return ::SetCommMask(port_.Get(), mask) != 0;
}

// Drops a partly sent write too: purging aborts what is under way.
bool Win32SerialDevice::Purge() {
    writes_.Drop();
    return ::PurgeComm(port_.Get(), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
}

// A port without modem lines (a virtual one, or under Wine a pseudo-terminal)
// refuses; that is normal.
bool Win32SerialDevice::ClearDtr() {
    return ::EscapeCommFunction(port_.Get(), CLRDTR) != 0;
}

bool Win32SerialDevice::ClearRts() {
    return ::EscapeCommFunction(port_.Get(), CLRRTS) != 0;
}

// The MS_ bits are Windows' own.
bool Win32SerialDevice::GetModemStatus(std::uint32_t& status) {
    DWORD lines = 0;
    const bool got = ::GetCommModemStatus(port_.Get(), &lines) != 0;
    status = got ? static_cast<std::uint32_t>(lines) : 0;
    return got;
}

// So are the CE_ bits.
bool Win32SerialDevice::ClearErrors(std::uint32_t& errors, std::uint32_t& waiting) {
    DWORD found = 0;
    COMSTAT state{};
    if (::ClearCommError(port_.Get(), &found, &state) == 0) {
        errors = 0;
        waiting = 0;
        return false;
    }
    errors = static_cast<std::uint32_t>(found) & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK);
    waiting = static_cast<std::uint32_t>(state.cbInQue);
    return true;
}

void Win32SerialDevice::ArmWait() {}

WaitOutcome Win32SerialDevice::Wait(const StopSignal& stop, std::uint32_t& eventMask) {
    eventMask = 0;
    const auto stopEvent = static_cast<HANDLE>(stop.NativeHandle());
    for (;;) {
        if (deviceGone_) {
            return ::WaitForSingleObject(stopEvent, INFINITE) == WAIT_OBJECT_0 ? WaitOutcome::Stopped
                                                                               : WaitOutcome::Failed;
        }
        if (!waitPending_) {
            waitFound_ = 0;
            if (::WaitCommEvent(port_.Get(), &waitFound_, waitRequest_->Fresh()) == 0) {
                if (::GetLastError() != ERROR_IO_PENDING) {
                    deviceGone_ = true;
                    continue;
                }
            }
            waitPending_ = true;
        }
        // The stop signal comes first in the list: when both are set, it wins.
        const HANDLE waits[2] = {stopEvent, waitRequest_->event.Get()};
        const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            return WaitOutcome::Stopped;
        }
        if (woke != WAIT_OBJECT_0 + 1) {
            return WaitOutcome::Failed;
        }
        waitPending_ = false;
        DWORD unused = 0;
        if (::GetOverlappedResult(port_.Get(), &waitRequest_->io, &unused, FALSE) == 0) {
            deviceGone_ = true;
            continue;
        }
        // A wait ended by a new mask reports no event at all.
        const std::uint32_t found = static_cast<std::uint32_t>(waitFound_) & eventMask_.load();
        if (found != 0) {
            eventMask = found;
            return WaitOutcome::Event;
        }
    }
}

// The port's read timeouts (set at open) make a read return at once with
// what has arrived.
bool Win32SerialDevice::Read(void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = 0;
    while (got < count) {
        DWORD n = 0;
        OVERLAPPED* io = readRequest_.Fresh();
        if (::ReadFile(port_.Get(), bytes + got, count - got, nullptr, io) == 0 &&
            ::GetLastError() != ERROR_IO_PENDING) {
            break;
        }
        if (::GetOverlappedResult(port_.Get(), io, &n, TRUE) == 0 || n == 0) {
            break;
        }
        got += n;
    }
    std::fill(bytes + got, bytes + count, std::uint8_t{0});
    return got == count;
}

void Win32SerialDevice::Write(const void* data, std::uint32_t count) {
    writes_.Write(static_cast<const std::uint8_t*>(data), count);
}

std::size_t Win32SerialDevice::PendingWriteBytes() const {
    return writes_.Pending();
}

bool Win32SerialDevice::HungUp() const {
    return writes_.HungUp();
}

// COM1 to COM9 open by their plain names too, but COM10 and up only in the
// device namespace; every name goes through it.
std::wstring DevicePath(const std::string& name) {
    const std::wstring wide = Widen(name);
    return wide.rfind(L"\\\\.\\", 0) == 0 ? wide : L"\\\\.\\" + wide;
}

} // namespace

} // namespace win32

StopSignal::StopSignal() : native_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (native_ == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    }
}

StopSignal::~StopSignal() {
    ::CloseHandle(native_);
}

void StopSignal::Set() {
    ::SetEvent(native_);
}

void StopSignal::Reset() {
    ::ResetEvent(native_);
}

bool StopSignal::IsSet() const {
    return ::WaitForSingleObject(native_, 0) == WAIT_OBJECT_0;
}

StopSignal::Native StopSignal::NativeHandle() const {
    return native_;
}

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& name) {
    // No sharing: Windows grants a serial port to one handle at a time, and
    // refuses everyone else with ERROR_ACCESS_DENIED.
    win32::UniqueHandle port(::CreateFileW(win32::DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port) {
        SetLastError(static_cast<int>(::GetLastError()));
        return nullptr;
    }
    // Something that opens but has no line settings (NUL, a pipe) is no port.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(port.Get(), &dcb) == 0) {
        SetLastError(static_cast<int>(::GetLastError()));
        return nullptr;
    }
    // Reads return at once with what has arrived; writes have no timeout,
    // since Write never waits for them anyway.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    (void)::SetCommTimeouts(port.Get(), &timeouts);
    try {
        return std::make_unique<win32::Win32SerialDevice>(std::move(port));
    } catch (const std::system_error& e) {
        SetLastError(e.code().value());
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return nullptr;
}

} // namespace platform
