// The fuzz entries of the common library's readers (common_fuzz_entries.h).
#include "common_fuzz_entries.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/event_item.h"
#include "common/pair_guard_command.h"

namespace common_test {

namespace {

void Check(bool promise)
{
    if (!promise)
        std::abort();
}

// The readers of an identify agree: the kind the item caches against the numbers the plain
// reader finds.
void CheckIdentify(const CEventItem& item)
{
    unsigned sta = 0, equip = 0, point = 0;
    char first = 0;
    const int numbers = DistillEventIdentify(item.identify, sta, equip, point, first);
    Check(numbers >= 0 && numbers <= 3);
    unsigned cSta = 0, cEquip = 0, cPoint = 0;
    char cFirst = 0;
    const int kind = item.DistillSpot(cSta, cEquip, cPoint, cFirst);
    Check(kind >= EVT_SPOT_OTHER && kind <= EVT_SPOT_POINT);
    const int kinds = (item.BeEvtTypeEquipByIdentify() ? 1 : 0) + (item.BeEvtTypeYCByIdentify() ? 1 : 0) +
                      (item.BeEvtTypeYXByIdentify() ? 1 : 0);
    Check(kinds <= 1);
    if (kinds == 1)
        Check(kind == EVT_SPOT_EQUIP || kind == EVT_SPOT_POINT);
}

}  // namespace

int FuzzEventJson(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<CEventItem> item(CEventItem::fromJson(text));
    if (!item)
        return 0;
    CheckIdentify(*item);
    // What was read writes out and reads back the same: the numbers at once, the texts from
    // the first writing on (the JSON writer replaces bytes that are not UTF-8).
    const std::string written = item->toJsonText();
    std::unique_ptr<CEventItem> again(CEventItem::fromJson(written));
    Check(again != nullptr);
    Check(again->level == item->level && again->flag == item->flag && again->alarmscheme == item->alarmscheme &&
          again->confirm == item->confirm);
    const std::string rewritten = again->toJsonText();
    Check(rewritten == written);
    std::unique_ptr<CEventItem> third(CEventItem::fromJson(rewritten));
    Check(third != nullptr);
    Check(third->identify == again->identify && third->event == again->event && third->proc == again->proc &&
          third->scene == again->scene && third->handling == again->handling &&
          third->handlingdesc == again->handlingdesc);
    return 0;
}

int FuzzEventIdentify(const uint8_t* data, size_t size)
{
    CEventItem item;
    item.identify.assign(reinterpret_cast<const char*>(data), size);
    CheckIdentify(item);
    return 0;
}

int FuzzGuardCommand(const uint8_t* data, size_t size)
{
    uint32_t sender = 0;
    uint8_t command = 0;
    if (!ParseGuardCommand(data, size, sender, command))
        return 0;
    const GuardCommand built = BuildGuardCommand(sender, command);
    Check(size == built.size() && std::equal(built.begin(), built.end(), data));
    return 0;
}

}  // namespace common_test
