// The set-parameter queue of a remote station: serial numbers, acknowledgement, expiry,
// packing and the compose pacing (set_parm_queue.h). The datagram around the packed items
// and the sending pass are in station_datagram.cpp and communication.cpp.
#include "set_parm_queue.h"

#include <algorithm>
#include <ctime>

#include "common/module_frame.h"
#include "station_datagram.h"

namespace farstation {
namespace {

// Seconds from 2020-01-01 00:00:00 local time to now.
uint32_t SecondsSince2020()
{
    std::tm base{};
    // tm_year counts from 1900 and tm_mon from 0; tm_isdst -1 lets mktime decide daylight saving
    // for the base date.
    base.tm_year = 120;
    base.tm_mon = 0;
    base.tm_mday = 1;
    base.tm_isdst = -1;
    const std::time_t start = std::mktime(&base);
    const std::time_t now = std::time(nullptr);
    // A clock set before the base date gives 0; the difference is cut to 32 bits.
    return now > start ? static_cast<uint32_t>(now - start) : 0;
}

void AppendText(std::vector<uint8_t>& out, const std::string& text, size_t length)
{
    // Writes the length prefix, then exactly that many bytes; length must not exceed text.size(),
    // which PackItem keeps by only ever cutting down.
    AppendU32(out, static_cast<uint32_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

CSetParmMng::CSetParmMng(SteadyClock clock)
    : m_clock(std::move(clock)), m_nextSerial(SecondsSince2020()), m_lastCompose(ReadClock(m_clock))
{
}

CSetParmMng::~CSetParmMng()
{
    // Recursive, so a callback on this thread may call AddTail without deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A callback may queue another item; it is finished in the next round.
    while (!m_items.empty()) {
        std::vector<std::unique_ptr<CSetParm>> items;
        // Swapping the list out first lets a callback's new item land in the fresh m_items, which
        // the while loop then drains too; every item here was never acknowledged, so its delivered
        // flag is false.
        items.swap(m_items);
        for (auto& item : items) {
            if (item->done)
                item->done(item->delivered);
        }
    }
}

uint32_t CSetParmMng::GetNextSetSeriNo()
{
    // Returns the value before the increment and wraps at 2^32.
    return m_nextSerial.fetch_add(1);
}

bool CSetParmMng::AddTail(CSetParm* item)
{
    if (item == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_items.emplace_back(item);
    return true;
}

unsigned CSetParmMng::ItemsDelivered(const uint32_t* serials, unsigned count)
{
    if (serials == nullptr || count == 0)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unsigned removed = 0;
    for (unsigned i = 0; i < count; ++i) {
        // A serial named twice finds nothing the second time, so it counts once; an unknown serial
        // is skipped.
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [s = serials[i]](const auto& item) { return item->serial == s; });
        if (it == m_items.end())
            continue;
        // Out of the list before the callback, which may add to it.
        std::unique_ptr<CSetParm> item = std::move(*it);
        m_items.erase(it);
        item->delivered = true;
        if (item->done)
            item->done(true);
        ++removed;
    }
    return removed;
}

unsigned CSetParmMng::ExpireLocked(SteadyTime now)
{
    unsigned expired = 0;
    for (size_t i = 0; i < m_items.size();) {
        // An item exactly 4000 ms old stays; at 4001 ms it goes. After an erase, i is not
        // advanced, so the next item is not skipped.
        if (ElapsedMs(m_items[i]->queuedAt, now) <= kExpiryMs) {
            ++i;
            continue;
        }
        std::unique_ptr<CSetParm> item = std::move(m_items[i]);
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        log_warn("SetParm discard expired(tries=%u): SerialNo=%u EquipId=%u, %s, %s, %s",
                 item->tries, item->serial, item->equipNo, item->main.c_str(),
                 item->minor.c_str(), item->value.c_str());
        // Runs after the erase; a callback that queues a new item grows m_items, which the loop
        // condition re-reads.
        if (item->done)
            item->done(false);
        ++expired;
    }
    return expired;
}

unsigned CSetParmMng::ExpireItems()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ExpireLocked(Now());
}

void CSetParmMng::PackItem(CSetParm& item, std::vector<uint8_t>& out)
{
    AppendU32(out, item.serial);
    AppendU32(out, item.equipNo);
    const struct {
        const std::string& text;
        const char* name;
    } texts[] = {{item.main, "MainInstruct"}, {item.minor, "MinorInstruct"}, {item.value, "Value"}};
    for (const auto& t : texts) {
        size_t length = t.text.size();
        if (length > kTextCut) {
            log_warn("SetParm send command: SerialNo=%u EquipId=%u, %s length=%zu larger than "
                     "limitation=%zu",
                     item.serial, item.equipNo, t.name, length, kTextCut);
            // A 500-byte value is logged, then sent with length field 320 and its first 320 bytes.
            length = kTextCut;
        }
        AppendText(out, t.text, length);
    }
}

unsigned CSetParmMng::ComposeSendBuf(std::vector<uint8_t>& packed)
{
    packed.clear();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const SteadyTime now = Now();
    ExpireLocked(now);
    unsigned count = 0;
    for (auto& entry : m_items) {
        CSetParm& item = *entry;
        // Due means never packed or packed at least 800 ms ago; a try at 799 ms waits.
        if (item.tries > 0 && ElapsedMs(item.lastPackedAt, now) < kResendMs)
            continue;
        const size_t texts = item.main.size() + item.minor.size() + item.value.size();
        // Uses the uncut text sizes and leaves out the 20 bytes of serial, number and length
        // fields: with 1400 bytes packed, a next item of 40 text bytes fits (1440 would not).
        if (packed.size() + texts <= kPackTextLimit) {
            PackItem(item, packed);
            item.lastPackedAt = now;
            ++item.tries;
            if (++count == kMaxItemsPerPack)
                break;
            continue;
        }
        if (texts > kPackTextLimit) {
            // Never sent: it leaves the queue only by expiry.
            log_warn("SetParm size=%zu larger than the limitation=%zu: SerialNo=%u EquipId=%u, "
                     "%s, %s",
                     texts, kPackTextLimit + 1, item.serial, item.equipNo, item.main.c_str(),
                     item.minor.c_str());
        }
        // Scanning goes past an item that does not fit, since a smaller later one may, until fewer
        // than 32 bytes of room are left: at 1000 packed the loop goes on, at 1408 it stops.
        if (packed.size() + 32 > kPackTextLimit)
            break;
    }
    if (count == 0)
        packed.clear();
    return count;
}

bool CSetParmMng::TakeComposeTurn()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const SteadyTime now = Now();
    // Check and update under one lock: of two channels asking within 200 ms only the first gets
    // true.
    if (ElapsedMs(m_lastCompose, now) < kComposePaceMs)
        return false;
    m_lastCompose = now;
    return true;
}

int64_t CSetParmMng::TickSendElapse()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ElapsedMs(m_lastCompose, Now());
}

size_t CSetParmMng::Count()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_items.size();
}

}  // namespace farstation
