// CCommunication: one byte link to a device, the abstract base of the serial link
// (communication_com.h) and the TCP client link (communication_client.h). Links are made by
// CreateCommunication (communication_factory.h) in one of two forms (link_hook.h); the traffic
// history is rx_tx_buf.h. A link is used by one thread at a time and nothing here locks; no
// operation lets an exception out.
//
// Use:
//     std::unique_ptr<CCommunication> link(CreateCommunication(device, address, "9600/8/1/no", 20));
//     if (link && link->Start()) { link->WriteBytes(cmd, n); n = link->ReadBytes(buf, sizeof buf); }
#pragma once

#include <memory>
#include <string>

#include "link_hook.h"
#include "rx_tx_buf.h"

namespace linklayer {

class CCommunication {
public:
    // hook: the Modem form's texts, debug switch and log; may be null (nothing is reported).
    explicit CCommunication(LinkForm form = LinkForm::Probe, CLinkHook* hook = nullptr);
    virtual ~CCommunication();
    CCommunication(const CCommunication&) = delete;
    CCommunication& operator=(const CCommunication&) = delete;

    // Stores the link name (used in messages) and reads the link's settings from the strings;
    // false when they are not of the expected shape (the defaults then stay). The base only
    // stores the name. gap: the serial link's pause between the reads that fill one buffer,
    // in milliseconds; the Probe form takes it from here, the Modem form has its own.
    virtual bool Initialize(const std::string& link, const std::string& remote,
                            const std::string& param, unsigned gap);
    // Sends len bytes; true when all of them went out. Pending input is dropped first.
    virtual bool WriteBytes(const unsigned char* data, unsigned len) = 0;
    // Reads at most len bytes into buf; the number read, 0 when nothing came in time.
    virtual unsigned ReadBytes(unsigned char* buf, unsigned len) = 0;
    // Whether the port is open (serial) or the socket connected (TCP).
    virtual bool isOpen() const = 0;
    // Opens the port, or prepares the TCP connection and, when connect is not 0, connects.
    virtual bool InitCommu(int connect) = 0;
    // Closes the port or the connection; the base does nothing.
    virtual void ReleaseCommu();

    // Closes, then opens again: a Probe-form link connects, a Modem-form TCP link waits for
    // its first write. Whether that succeeded.
    bool Start();
    // Closes; true.
    bool Stop();
    // The Modem form's name for isOpen.
    bool BeCommunicationLinkOK() const { return isOpen(); }

    // A failed or a successful connection attempt, counted against DCN (link_hook.h).
    void CommunicationLinkFailed();
    void CommunicationLinkSucc();
    // Appends a sent or received block to the history and, with the trace flag set, logs
    // it ("W %s", "R %s" of CRxTxItem::toStr).
    void AddRawTx(const unsigned char* data, unsigned len);
    void AddRawRx(const unsigned char* data, unsigned len);

    // The traffic trace; the link test tool never sets it.
    void SetTrace(bool on) { m_trace = on ? 1 : 0; }
    bool GetTrace() const { return m_trace != 0; }

    LinkForm GetForm() const { return m_form; }
    const std::string& GetLinkName() const { return m_name; }
    // 1 once InitCommu succeeded (see the link classes for when it goes back to 0).
    int GetOpenFlag() const { return m_open; }
    int GetDCN() const { return m_DCN; }
    int GetFailureCount() const { return m_failures; }
    const CRxTxBuf& GetHistory() const { return *m_history; }

protected:
    // The hook's text id with the link name in place of its "%s"; "" without a hook.
    std::string LinkMessage(int id) const;
    // Writes text through the hook at debug level while the hook's debug switch is on.
    void OutputDebugMsg(const std::string& text) const;
    // Writes a trace line through the hook when the trace flag is set.
    void TraceLine(const std::string& text) const;

    int m_open = 0;
    std::string m_name;
    int m_DCN = 4;
    int m_failures = 0;
    int m_trace = 0;
    LinkForm m_form;
    CLinkHook* m_hook;

private:
    std::unique_ptr<CRxTxBuf> m_history;
};

}  // namespace linklayer
