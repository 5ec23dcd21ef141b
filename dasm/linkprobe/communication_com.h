// CCommunicationCom: a link over a serial port, driven through the serial library
// (serial::Serial, which no user of this header needs to include). The parameter string is
// "baud/data bits/stop bits/parity", for example "19200/7/2/even"; the defaults are
// 9600/8/1/no. Reads never block in the library: the link polls with short sleeps of its own.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "communication.h"

namespace serial {
class Serial;
}

namespace linklayer {

class CCommunicationCom : public CCommunication {
public:
    // The serial library's own numbers, handed to it unchanged.
    enum StopBits { kStopOne = 1, kStopTwo = 2, kStopOnePointFive = 3 };
    enum Parity { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
    // How long a write may wait for the port: the library writes nothing with 0 or 1 ms.
    static constexpr unsigned kWriteTimeoutMs = 2000;

    explicit CCommunicationCom(LinkForm form = LinkForm::Probe, CLinkHook* hook = nullptr);
    // Closes the port.
    ~CCommunicationCom() override;

    // link: the link name; port: the device path; param: see above. With exactly four pieces
    // the settings are read (pieces that name no known value keep the setting) and, in the
    // Probe form, gap is taken; true. Any other string changes nothing; false.
    bool Initialize(const std::string& link, const std::string& port, const std::string& param,
                    unsigned gap) override;
    // Drops pending input and output, then writes; a block of len > 0 goes to the history
    // unless the library failed. len 0 writes nothing and is true on an open port.
    bool WriteBytes(const unsigned char* data, unsigned len) override;
    // What is there now, or, in the Modem form, what comes within the first-byte wait; once
    // bytes came, further reads after the gap fill the buffer until one brings nothing.
    unsigned ReadBytes(unsigned char* buf, unsigned len) override;
    bool isOpen() const override;
    // Opens the port with the stored settings (connect is not used); false for an empty port
    // name or when the library refuses.
    bool InitCommu(int connect) override;
    // Closes the port and clears the open flag.
    void ReleaseCommu() override;

    const std::string& GetPort() const { return m_port; }
    unsigned GetBaudRate() const { return m_baudRate; }
    unsigned GetByteSize() const { return m_byteSize; }
    unsigned GetStopBits() const { return m_stopBits; }
    unsigned GetParity() const { return m_parity; }
    unsigned GetGap() const { return m_gap; }
    unsigned GetFirstByteWait() const { return m_firstByteWait; }

private:
    // As many bytes as are available, at most len; 0 for none, no open port or an error.
    unsigned ReadAvailable(unsigned char* buf, unsigned len);
    // A library error: reported in the Modem form (link_hook.h), silent in the Probe form.
    void ReportFault(const std::exception& e);
    void ClosePort();

    std::string m_port;
    std::unique_ptr<serial::Serial> m_serial;
    unsigned m_gap = 0;            // ms before each further read that fills a buffer
    unsigned m_firstByteWait = 0;  // ms that ReadBytes polls for the first bytes
    unsigned m_pollInterval = 4;   // ms between those polls
    unsigned m_baudRate = 9600;
    unsigned m_byteSize = 8;
    unsigned m_stopBits = kStopOne;
    unsigned m_parity = kParityNone;
    int m_faultReported = 0;
};

}  // namespace linklayer
