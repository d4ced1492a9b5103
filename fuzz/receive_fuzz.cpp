// rmTERM receive handling under arbitrary chunking, against a plain splitter
// that searches the whole buffer from its start at every event.
//
// Input: one byte whose low two bits give the terminator length (1 to 4), the
// terminator's bytes, then events, each a length byte and that many bytes
// (a length of 0 is an event with Count 0).

#include "platform/main_queue.h"
#include "serial/comm_port.h"
#include "tests/support/fake_serial_device.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    if (size < 1) {
        return 0;
    }
    const std::size_t termLength = (data[at++] & 3u) + 1;
    if (size - at < termLength) {
        return 0;
    }
    const std::string terminator(reinterpret_cast<const char*>(data + at), termLength);
    at += termLength;

    std::string notation;
    for (char c : terminator) {
        notation += "#" + std::to_string(static_cast<unsigned char>(c));
    }

    auto line = std::make_shared<serial_test::FakeLine>();
    serial::TComPort port;
    port.Port = "fuzz";
    port.SetDeviceOpener(serial_test::OpenerFor(line));
    port.SetTerminator(notation);
    std::vector<std::string> delivered;
    port.ReceiveCallBack = [&](const std::string& text) { delivered.push_back(text); };
    port.Open();

    std::string referenceBuffer;
    std::vector<std::string> reference;
    while (at < size) {
        const std::size_t wanted = data[at++];
        const std::size_t length = std::min(wanted, size - at);
        const std::string bytes(reinterpret_cast<const char*>(data + at), length);
        at += length;

        // The bytes arrive without waking the worker; this thread plays the
        // dispatch that would follow.
        line->Receive(bytes, false);
        port.HandleReceive(static_cast<std::int32_t>(line->Waiting()));

        referenceBuffer += bytes;
        const std::size_t found = referenceBuffer.find(terminator);
        if (found != std::string::npos) {
            reference.push_back(referenceBuffer.substr(0, found + terminator.size()));
            referenceBuffer.erase(0, found + terminator.size());
        }
        if (delivered != reference || port.RxBufferForTest() != referenceBuffer) {
            std::abort();
        }
    }
    port.Close();
    return 0;
}
