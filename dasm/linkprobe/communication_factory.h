// Making links: the factory registry (label -> factory; "SERIAL" makes CCommunicationCom,
// "CLIENT" makes CCommunicationClient) and CreateCommunication, which picks the label from
// the link strings. The two factories are objects of communication_factory.cpp, made and
// registered when the module that links this library is loaded.
//
// A TCP address is a dotted IPv4 address (each part 0-255), a colon and a decimal port
// without a leading zero, and nothing else: "192.168.1.10:502". Anything else names a serial
// device ("localhost:502", "192.168.1.10:0502" and "192.168.1.10:502/?DCN=3" among them).
#pragma once

#include <map>
#include <string>

#include "communication.h"

namespace linklayer {

// What CreateObject needs beyond the link strings.
struct CLinkOptions {
    LinkForm form = LinkForm::Probe;
    unsigned gap = 0;            // the serial gap of the Probe form, in milliseconds
    CLinkHook* hook = nullptr;   // the Modem form's hook (link_hook.h); may be null
};

class CCommunicationFactoryBase {
public:
    explicit CCommunicationFactoryBase(const std::string& label);
    // Takes the label out of the registry when it is this factory's.
    virtual ~CCommunicationFactoryBase();
    CCommunicationFactoryBase(const CCommunicationFactoryBase&) = delete;
    CCommunicationFactoryBase& operator=(const CCommunicationFactoryBase&) = delete;

    virtual std::string getTypeName() const { return m_label; }
    // A new link initialised with the strings (returned even when Initialize refused them;
    // the caller owns it), or null; the base makes none.
    virtual CCommunication* CreateObject(const std::string& link, const std::string& remote,
                                         const std::string& param, const CLinkOptions& options) const;
    // Enters this factory under its label, unless the label is empty or already taken: the
    // first factory of a label keeps it.
    virtual void Register();

    // The factory of the label; null for an empty or unknown label.
    static CCommunicationFactoryBase* GetCommunicationFactory(const std::string& label);

private:
    // Ordered, compared byte by byte; it does not own the factories. Made on first use, so
    // it exists before any factory of any file registers.
    static std::map<std::string, CCommunicationFactoryBase*>& m_LabelCommunicationFactoryMap();

    std::string m_label;
};

class CCommunicationComFactory : public CCommunicationFactoryBase {
public:
    CCommunicationComFactory();
    CCommunication* CreateObject(const std::string& link, const std::string& remote,
                                 const std::string& param, const CLinkOptions& options) const override;
};

class CCommunicationClientFactory : public CCommunicationFactoryBase {
public:
    CCommunicationClientFactory();
    CCommunication* CreateObject(const std::string& link, const std::string& remote,
                                 const std::string& param, const CLinkOptions& options) const override;
};

// Whether text is a TCP address as above.
bool IsTcpAddress(const std::string& text);

// The link test tool's form: a TCP link to remote when it is a TCP address, else a serial
// link on the device link with the parameter string and gap. Null when no factory serves the
// label. The caller owns the link.
CCommunication* CreateCommunication(const std::string& link, const std::string& remote,
                                    const std::string& param, unsigned gap);

// The Modem form (the alarm plug-in): one link string, a TCP address or a serial device, and
// the serial parameter string; hook as in link_hook.h.
CCommunication* CreateCommunication(const std::string& link, const std::string& param,
                                    CLinkHook* hook);

}  // namespace linklayer
