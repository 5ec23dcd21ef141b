// CSerialCommunication: the serial talk channel to the twin over serial::Serial (the setting
// "comport" names the device, "comparm" the line: "baud/data/stop/parity"). Reads wait up to
// 200 ms for a first byte, then take what follows in 20 ms gaps, up to one frame; the port
// stays open from Start until the next Start or the destructor.
// The shared channel part (thread, buffer, distiller, queues) is communication.h. Every call
// into the serial library is wrapped: its exceptions become a failed write or 0 bytes read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "communication.h"

namespace serial {
class Serial;
}

namespace twinsync {

class CSerialCommunication : public CCommunication {
public:
    // The serial library's values.
    static constexpr uint32_t kStopOne = 1, kStopTwo = 2, kStopOnePointFive = 3;
    static constexpr uint32_t kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4;
    // A write waits at most this long for the port (the library writes nothing with none).
    static constexpr uint32_t kWriteTimeoutMs = 2000;

    CSerialCommunication();
    ~CSerialCommunication() override;

    // Stores the port name; param must split at "/" into exactly four pieces (else 0 and
    // nothing else changes): baud rate; data bits (5, 6, 7, anything else 8); stop bits ("1",
    // "1.5", "2", anything else keeps the value); parity (the first of no, odd, even, mark, space
    // that begins with the piece, any case; none keeps the value). Stores cycle; 1. The port is
    // opened by Start.
    int Initialize(const std::string& port, const std::string& param, unsigned cycle);
    // Stops the thread, closes and opens the port again, starts the thread: 1; 0 (no thread)
    // when the port does not open.
    int Start() override;
    // Opens the port with the stored line settings: 1, or 0 (empty name, or the library's error).
    int InitCom();
    // Closes the port.
    void ReleaseCom();
    // Reads up to one frame (see above) and hands the bytes to Received; the count.
    int ReadData() override;

    uint32_t Baud() const { return m_baud; }
    uint32_t DataBits() const { return m_dataBits; }
    uint32_t StopBits() const { return m_stopBits; }
    uint32_t Parity() const { return m_parity; }
    const std::string& PortName() const { return m_portName; }

protected:
    // Flushes the output, writes n bytes: 1 when all went out; 0 for a closed port or an error.
    int WriteBytes(const unsigned char* frame, unsigned n) override;

private:
    // Up to n bytes the port holds now, without waiting.
    unsigned InnerReadBytes(unsigned char* buf, unsigned n);
    // Polls every 10 ms up to the first-byte wait; once bytes came, reads on in 20 ms gaps while
    // each read brings more and fewer than n are in hand.
    unsigned ReadBytes(unsigned char* buf, unsigned n);
    bool IsOpen() const;

    std::string m_portName;
    std::unique_ptr<serial::Serial> m_port;
    uint32_t m_pause = 20;           // ms between reads of one frame
    uint32_t m_firstByteWait = 200;  // ms
    uint32_t m_baud = 9600;
    uint32_t m_dataBits = 8;
    uint32_t m_stopBits = kStopOne;
    uint32_t m_parity = kParityNone;
};

}  // namespace twinsync
