#pragma once

// The serial link module: TComPort, its worker TCommThread, EnumComPorts.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

enum TParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TStopBit : std::uint8_t { sbONE, sbONE5, snTWO };
enum TReceiveMode : std::uint8_t { rmRAW, rmTERM };

using TReceiveProc = std::function<void(const std::string& Data)>;
using TStatusChanged = std::function<void(bool Status)>;
class TComPort;
using TNotifyEvent = std::function<void(TComPort& Sender)>;

class EComError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCommThread;

class TComPort {
public:
    TComPort();
    ~TComPort(); // closes the port first when open
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Properties (main thread only).
    std::string Port = "COM1";
    std::uint32_t Baud = 9600;
    std::uint8_t DataBits = 8;
    TParity Parity = ptNONE;
    TStopBit StopBits = sbONE;
    std::uint32_t WinQSizeIn = 8192;
    std::uint32_t WinQSizeOut = 8192;
    TReceiveMode ReceiveMode = rmTERM;
    [[nodiscard]] std::string GetTerminator() const;
    void SetTerminator(const std::string& text); // throws EComError

    TNotifyEvent OnPortOpen;
    TNotifyEvent OnPortClose;
    TReceiveProc ReceiveCallBack;
    TStatusChanged OnCTSChanged, OnDSRChanged, OnRingChanged, OnRLSDChanged;
    TNotifyEvent OnError;

    void Open(); // throws EComError
    void Close();
    // From one thread at a time (the frame clock); never blocks on the line.
    void Send(std::string_view data);

    // ... (HandleReceive, HandleStatus, Active, Worker, RxBuffer, TerminatorChars)
};

// Appends the names of the serial ports that can be opened now; nullptr does nothing.
void EnumComPorts(std::vector<std::string>* Ports);

} // namespace serial
