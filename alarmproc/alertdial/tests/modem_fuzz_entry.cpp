// The fuzz entries of the PDU decoder and of the reply rules (modem_fuzz_entry.h).
#include "modem_fuzz_entry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "modem_reply.h"
#include "sms_pdu.h"

namespace alertdial_test {

namespace {

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

void Decode(const char* pdu)
{
    alertdial::SM_PARAM sms;
    std::memset(&sms, 0, sizeof sms);
    const int n = alertdial::gsmDecodePdu(pdu, &sms);
    Check(n >= 0 && n <= 320);
    Check(n == 0 || std::strlen(sms.text) == static_cast<size_t>(n));
    Check(std::memchr(sms.sca, 0, sizeof sms.sca) != nullptr);
    Check(std::memchr(sms.peer, 0, sizeof sms.peer) != nullptr);
    Check(std::memchr(sms.timestamp, 0, sizeof sms.timestamp) != nullptr);
    Check(std::memchr(sms.text, 0, sizeof sms.text) != nullptr);
}

}  // namespace

int FuzzGsmDecodePdu(const uint8_t* data, size_t size)
{
    // The driver hands the decoder a NUL-terminated copy of what it read. An exact copy on the
    // heap: a read past its end is a read past the allocation.
    std::unique_ptr<char[]> copy(new char[size + 1]);
    if (size > 0)
        std::memcpy(copy.get(), data, size);
    copy[size] = '\0';
    Decode(copy.get());
    const std::string text(copy.get());
    // As a read reply: where the driver would find the PDU in it.
    for (bool rejectStored : {false, true})
        if (const auto at = alertdial::PduOfReadReply(text, rejectStored))
            Decode(copy.get() + *at);
    return 0;
}

int FuzzModemReply(const uint8_t* data, size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string kept = alertdial::DropUnsolicited(reply);
    // (A "+CMTI:" may remain: one glued together from the text around a dropped line, in a
    // reply that breaks the modem's line framing.)
    Check(kept.size() <= reply.size());
    for (const std::string& text : {reply, kept}) {
        alertdial::HasOk(text);
        Check(!alertdial::HasError(text) || alertdial::HasFinal(text));
        if (const auto signal = alertdial::SignalOfCsqReply(text))
            Check(*signal >= 0 && *signal <= 999);
        size_t entries = 0;
        for (size_t at = text.find("CMGL:"); at != std::string::npos; at = text.find("CMGL:", at + 5))
            ++entries;
        Check(alertdial::PlacesOfList(text).size() <= entries);
        for (bool rejectStored : {false, true})
            if (const auto at = alertdial::PduOfReadReply(text, rejectStored))
                Check(*at <= text.size());
        const std::string message = alertdial::TextOfReceived(text);
        Check(message.size() <= text.size() && (text.empty() || !message.empty()));
        Check(alertdial::SenderOfReceived(text).size() <= text.size());
    }
    return 0;
}

}  // namespace alertdial_test
