#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Event bits of a device event wait.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

// Modem input lines; a set bit means the line is on.
inline constexpr std::uint32_t MS_CTS_ON = 0x0010;
inline constexpr std::uint32_t MS_DSR_ON = 0x0020;
inline constexpr std::uint32_t MS_RING_ON = 0x0040;
inline constexpr std::uint32_t MS_RLSD_ON = 0x0080;

// Line-error bits reported by ClearErrors.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;

// Flag word bit: raw binary transfer. A flag word of exactly this value means
// no parity check, no CTS/DSR or XON/XOFF flow control, DTR and RTS held off.
inline constexpr std::uint32_t LF_BINARY = 0x0001;
// Further flag word bits, where the device has a counterpart.
inline constexpr std::uint32_t LF_PARITY = 0x0002;        // check the parity of received bytes
inline constexpr std::uint32_t LF_OUTX_CTS_FLOW = 0x0004; // output waits for CTS (RTS/CTS handshake)
inline constexpr std::uint32_t LF_OUTX = 0x0100;          // XON/XOFF on output
inline constexpr std::uint32_t LF_INX = 0x0200;           // XON/XOFF on input

// The line-setting codes of parity and stop bits.
enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : std::uint8_t { One, OneAndHalf, Two };

struct LineSettings {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    platform::Parity Parity = Parity::None;
    platform::StopBits StopBits = StopBits::One;
    std::uint32_t Flags = 0;
};

// A manual-reset event that can take part in a device's event wait.
class StopSignal {
public:
#ifdef _WIN32
    using Native = void*; // an event HANDLE
#else
    using Native = int; // an eventfd
#endif

    StopSignal(); // throws std::system_error when it cannot be made
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Set();
    void Reset();
    [[nodiscard]] bool IsSet() const;
    // The OS object to wait on.
    [[nodiscard]] Native NativeHandle() const;

private:
    Native native_;
};

enum class WaitOutcome { Stopped, Event, Failed };

// An open serial device. Destroying it closes the device. Every call may
// fail; results other than those documented are for tests and may be ignored.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    virtual bool GetState(LineSettings& settings) = 0;
    // Applies what the device accepts; the rest keeps its old value.
    virtual bool SetState(const LineSettings& settings) = 0;
    // Recommended queue sizes; the output size also bounds what Write keeps
    // waiting when the device stops reading.
    virtual bool SetupQueues(std::uint32_t inSize, std::uint32_t outSize) = 0;
    virtual bool SetEventMask(std::uint32_t mask) = 0;
    // Drops both queues, pending writes included.
    virtual bool Purge() = 0;
    virtual bool ClearDtr() = 0;
    virtual bool ClearRts() = 0;
    virtual bool GetModemStatus(std::uint32_t& status) = 0;
    // Clears the error condition; gives the CE_ bits since the last call and
    // the number of received bytes waiting.
    virtual bool ClearErrors(std::uint32_t& errors, std::uint32_t& waiting) = 0;

    // Arms an event wait.
    virtual void ArmWait() = 0;
    // Blocks until an event of the mask has happened since the previous wait
    // ended (for the first wait, since the open), or the stop signal is set;
    // the stop signal wins. Never times out, never spins.
    // EV_RXCHAR comes when bytes arrive, not again for bytes left unread.
    // Once the device has hung up, only the stop signal ends the wait.
    virtual WaitOutcome Wait(const StopSignal& stop, std::uint32_t& eventMask) = 0;

    // Reads count bytes that are already waiting; never blocks on the line.
    // False when fewer were there; the rest of the buffer is then zeros.
    virtual bool Read(void* buffer, std::uint32_t count) = 0;
    // Queues count bytes and returns at once. Writes keep call order and are
    // never split or interleaved on the line; when too much waits, a whole
    // write is dropped. A write the device has begun is always finished, so
    // what waits can pass the bound by the rest of one write. After a
    // hang-up writes are dropped without a word.
    virtual void Write(const void* data, std::uint32_t count) = 0;
    // Bytes handed to Write that the device has not taken yet.
    [[nodiscard]] virtual std::size_t PendingWriteBytes() const { return 0; }
    // True once a write has found the device gone (unplugged, or hung up by
    // its driver): from then on nothing written reaches any line.
    [[nodiscard]] virtual bool HungUp() const { return false; }
    // For the end: drops every write not begun and lets the one the line
    // has begun finish, waiting at most about its own time on the line; the
    // close that follows then waits for nothing the line still holds. Later
    // writes are dropped. Destruction does this too.
    virtual void DiscardOutput() {}
};

// Opens a device by name for exclusive use. On failure returns nullptr and
// leaves the system error code in GetLastError().
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& name);

} // namespace platform
