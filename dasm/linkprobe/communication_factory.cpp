// The factory registry, the two factories and CreateCommunication (communication_factory.h).
// The factories are global objects of this file, which every user of the library links
// because it calls CreateCommunication: in a static library an object file that nobody
// references is left out, and its globals with it.
#include "communication_factory.h"

#include <regex>

#include "communication_client.h"
#include "communication_com.h"

namespace linklayer {

// A function-local static is built on first use, so the map exists before any global factory's
// constructor registers into it, whatever the order in which globals of different files are set
// up.
std::map<std::string, CCommunicationFactoryBase*>& CCommunicationFactoryBase::m_LabelCommunicationFactoryMap()
{
    static std::map<std::string, CCommunicationFactoryBase*> map;
    return map;
}

CCommunicationFactoryBase::CCommunicationFactoryBase(const std::string& label) : m_label(label)
{
}

CCommunicationFactoryBase::~CCommunicationFactoryBase()
{
    auto& map = m_LabelCommunicationFactoryMap();
    auto it = map.find(m_label);
    // The entry is erased only while it still points at this object, so a factory whose label was
    // already taken does not remove the one that holds it.
    if (it != map.end() && it->second == this)
        map.erase(it);
}

CCommunication* CCommunicationFactoryBase::CreateObject(const std::string&, const std::string&,
                                                        const std::string&, const CLinkOptions&) const
{
    // The base makes nothing; Create then returns null, just as for an unknown label.
    return nullptr;
}

void CCommunicationFactoryBase::Register()
{
    std::string label = getTypeName();
    // A factory with an empty type name stays out of the map and cannot be found.
    if (label.empty())
        return;
    m_LabelCommunicationFactoryMap().emplace(label, this);  // keeps a label already there
}

CCommunicationFactoryBase* CCommunicationFactoryBase::GetCommunicationFactory(const std::string& label)
{
    if (label.empty())
        return nullptr;
    auto& map = m_LabelCommunicationFactoryMap();
    auto it = map.find(label);
    return it != map.end() ? it->second : nullptr;
}

CCommunicationComFactory::CCommunicationComFactory() : CCommunicationFactoryBase("SERIAL")
{
    Register();
}

CCommunication* CCommunicationComFactory::CreateObject(const std::string& link, const std::string& remote,
                                                       const std::string& param,
                                                       const CLinkOptions& options) const
{
    auto* com = new CCommunicationCom(options.form, options.hook);
    // The result of Initialize is not checked: with a parameter string not of four pieces, the
    // link is still returned and keeps 9600/8/1/no.
    com->Initialize(link, remote, param, options.gap);
    return com;
}

CCommunicationClientFactory::CCommunicationClientFactory() : CCommunicationFactoryBase("CLIENT")
{
    Register();
}

CCommunication* CCommunicationClientFactory::CreateObject(const std::string& link,
                                                          const std::string& remote,
                                                          const std::string& param,
                                                          const CLinkOptions& options) const
{
    auto* client = new CCommunicationClient(options.form, options.hook);
    // The result of Initialize is not checked: for a remote that is not host and port, the link is
    // still returned with an empty host and port 0.
    client->Initialize(link, remote, param, options.gap);
    return client;
}

namespace {

// Made and registered at load, "SERIAL" first; they live until the process ends.
CCommunicationComFactory g_serialFactory;
CCommunicationClientFactory g_clientFactory;

CCommunication* Create(const std::string& label, const std::string& name,
                       const std::string& param, const CLinkOptions& options)
{
    CCommunicationFactoryBase* factory = CCommunicationFactoryBase::GetCommunicationFactory(label);
    // The one name is passed as both link and remote. The serial link uses it as name and device
    // path; the TCP link uses it as name and address.
    return factory != nullptr ? factory->CreateObject(name, name, param, options) : nullptr;
}

}  // namespace

bool IsTcpAddress(const std::string& text)
{
    static const std::regex kTcpAddress(
        "^(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
        "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?):([1-9][0-9]*)$");
    try {
        return std::regex_match(text, kTcpAddress);
    } catch (const std::exception&) {
        return false;  // the expression engine gave up: not taken for an address
    }
}

CCommunication* CreateCommunication(const std::string& link, const std::string& remote,
                                    const std::string& param, unsigned gap)
{
    // In the Probe form a TCP link is named by its address and link is ignored; a serial link uses
    // link as its device path and remote is ignored.
    CLinkOptions options{LinkForm::Probe, gap, nullptr};
    if (IsTcpAddress(remote))
        return Create("CLIENT", remote, param, options);
    return Create("SERIAL", link, param, options);
}

CCommunication* CreateCommunication(const std::string& link, const std::string& param, CLinkHook* hook)
{
    // The Modem form sets its own timing in the link constructors, so the gap is 0 here; the hook
    // receives its texts and logs.
    CLinkOptions options{LinkForm::Modem, 0, hook};
    return Create(IsTcpAddress(link) ? "CLIENT" : "SERIAL", link, param, options);
}

}  // namespace linklayer
