// The event record: construction, deep copies of its commands, and the flag word. Identify
// parsing is in event_identify.cpp, the JSON form in event_json.cpp.
#include "common/event_item.h"

namespace {

std::string OrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

uint32_t SetBit(uint32_t& word, uint32_t bit, int on)
{
    word = on != 0 ? (word | bit) : (word & ~bit);
    return word;
}

uint32_t SetType(uint32_t& word, uint32_t type)
{
    // The type goes to bits 8-11, and other bits are kept: EVT_TYPE_YX (3) becomes 0x300, the
    // value BeEvtTypeYX tests for.
    word = MergeInMaskedPart(word, type, EVT_FLAG_TYPE);
    return word;
}

}  // namespace

CSetParmItem::CSetParmItem(const CSetParmItem* other)
{
    // A null source leaves the member defaults, including reactionTime 8.
    if (other != nullptr)
        *this = *other;
}

CSetParmItem::CSetParmItem(const char* text_, const char* expected_, unsigned station_,
                           unsigned equipment_, unsigned point_, const char* pointType_,
                           const char* picture_, int reactionTime_)
    : text(OrEmpty(text_)),
      expected(OrEmpty(expected_)),
      station(station_),
      equipment(equipment_),
      point(point_),
      pointType(OrEmpty(pointType_)),
      picture(OrEmpty(picture_)),
      reactionTime(reactionTime_)
{
}

uint32_t ExtractMaskedPart(uint32_t word, uint32_t mask)
{
    // __builtin_ctz is undefined for 0, hence the early return. For example, word 0x1C014 with
    // mask 0x1C000 is shifted down by 14 and gives 7.
    if (mask == 0)
        return 0;
    return (word & mask) >> __builtin_ctz(mask);
}

uint32_t MergeInMaskedPart(uint32_t word, uint32_t value, uint32_t mask)
{
    if (mask == 0)
        return word;
    // Bits of value that do not fit are dropped: merging 9 into mask 0x1C (shift 2) gives 36 &
    // 0x1C = 0x04, so the field holds 1.
    return (word & ~mask) | ((value << __builtin_ctz(mask)) & mask);
}

uint8_t GetProcSort(uint32_t word)
{
    return static_cast<uint8_t>(ExtractMaskedPart(word, EVT_FLAG_PROC_SORT));
}

// Relies on time being declared before confirmtime, so time is already initialised when it is
// copied.
CEventItem::CEventItem() : confirmtime(time) {}

CEventItem::CEventItem(const CEventItem* other)
{
    // The null case goes through NudeEvt, so it ends with level 0 and alarmscheme 0, unlike the
    // default constructor's 1 and 1.
    if (other != nullptr)
        CopyFrom(*other);
    else
        NudeEvt();
}

CEventItem::CEventItem(const CEventItem& other)
{
    // Members start at their defaults (an empty command list and cache kind -1) before CopyFrom
    // overwrites them.
    CopyFrom(other);
}

CEventItem& CEventItem::operator=(const CEventItem& other)
{
    // Self-assignment would delete the very commands it is about to copy.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CEventItem::~CEventItem()
{
    clearSetParmList();
}

void CEventItem::CopyFrom(const CEventItem& other)
{
    identify = other.identify;
    level = other.level;
    alarmscheme = other.alarmscheme;
    time = other.time;
    event = other.event;
    scene = other.scene;
    proc = other.proc;
    confirm = other.confirm;
    confirmtime = other.confirmtime;
    handling = other.handling;
    handlingdesc = other.handlingdesc;
    flag = other.flag;
    sound = other.sound;
    extra = other.extra;
    // The old commands are deleted first. Each of the other event's commands is then copied into a
    // new item, so the two events never share an item or delete it twice.
    clearSetParmList();
    m_setParms.reserve(other.m_setParms.size());
    for (const CSetParmItem* item : other.m_setParms)
        m_setParms.push_back(new CSetParmItem(item));
    // The cache is copied together with the identify it was parsed from, so the copy needs no new
    // parse.
    m_spotKind = other.m_spotKind;
    m_spotStation = other.m_spotStation;
    m_spotEquipment = other.m_spotEquipment;
    m_spotPoint = other.m_spotPoint;
    m_spotFirst = other.m_spotFirst;
}

CEventItem& CEventItem::NudeEvt()
{
    identify.clear();
    level = 0;
    alarmscheme = 0;
    time = CTime::GetCurrentTime();
    event.clear();
    scene.clear();
    proc.clear();
    confirm = 0;
    // Set after time so that both carry the same instant.
    confirmtime = time;
    handling.clear();
    handlingdesc.clear();
    flag = 0;
    sound.clear();
    extra = 0;
    m_spotKind = -1;
    m_spotStation = m_spotEquipment = m_spotPoint = 0;
    m_spotFirst = 0;
    return *this;
}

unsigned CEventItem::AddSetParm(CSetParmItem* item)
{
    if (item != nullptr)
        m_setParms.push_back(item);
    return static_cast<unsigned>(m_setParms.size()) - 1u;
}

CSetParmItem* CEventItem::GetSetParm(unsigned i) const
{
    // An index out of range gives null. The event keeps ownership of any item it returns.
    return i < m_setParms.size() ? m_setParms[i] : nullptr;
}

void CEventItem::clearSetParmList()
{
    for (CSetParmItem* item : m_setParms)
        delete item;
    // Emptied after the deletes, so a later clear, CopyFrom or the destructor does not delete the
    // same items again.
    m_setParms.clear();
}

uint32_t CEventItem::SetLevelH(uint32_t& word, uint8_t lv)
{
    // Levels are cut to three bits before the merge, so 9 is stored as 1.
    word = MergeInMaskedPart(word, lv & 7u, EVT_FLAG_LEVEL_H);
    return word;
}

uint32_t CEventItem::SetLevelL(uint32_t& word, uint8_t lv)
{
    word = MergeInMaskedPart(word, lv & 7u, EVT_FLAG_LEVEL_L);
    return word;
}

uint32_t CEventItem::SetEvtTypeEquip(uint32_t& word) { return SetType(word, EVT_TYPE_EQUIP); }
uint32_t CEventItem::SetEvtTypeYC(uint32_t& word) { return SetType(word, EVT_TYPE_YC); }
uint32_t CEventItem::SetEvtTypeYX(uint32_t& word) { return SetType(word, EVT_TYPE_YX); }
uint32_t CEventItem::SetEvtTypeTxt(uint32_t& word) { return SetType(word, EVT_TYPE_TXT); }
uint32_t CEventItem::SetEvtTypeSys(uint32_t& word) { return SetType(word, EVT_TYPE_SYS); }
uint32_t CEventItem::SetEvtTypeMeta(uint32_t& word) { return SetType(word, EVT_TYPE_META); }
uint32_t CEventItem::SetPhaseEvt(uint32_t& word, int on) { return SetBit(word, EVT_FLAG_PHASE, on); }
uint32_t CEventItem::SetEvtOpen(uint32_t& word, int on) { return SetBit(word, EVT_FLAG_OPEN, on); }
uint32_t CEventItem::SetSysRedundant(uint32_t& word, int on) { return SetBit(word, EVT_FLAG_REDUNDANT, on); }

uint32_t CEventItem::SetProcSort(uint32_t& word, uint8_t sort)
{
    // sort is not masked here, but MergeInMaskedPart keeps only bits 14-16, so 9 is stored as 1.
    word = MergeInMaskedPart(word, sort, EVT_FLAG_PROC_SORT);
    return word;
}

bool CEventItem::BeEvtTypeEquip() const
{
    // A processing message has no type bits, so it falls back to its identify: flag 0x2 with
    // identify "E1_2" counts as an equipment event.
    return BeEvtTypeEquip(flag) || (BeNetEventProcMsg() && BeEvtTypeEquipByIdentify());
}

bool CEventItem::BeEvtTypeYC() const
{
    return BeEvtTypeYC(flag) || (BeNetEventProcMsg() && BeEvtTypeYCByIdentify());
}

bool CEventItem::BeEvtTypeYX() const
{
    return BeEvtTypeYX(flag) || (BeNetEventProcMsg() && BeEvtTypeYXByIdentify());
}

bool CEventItem::operator==(const CEventItem& other) const
{
    // Only identify and time are compared, so two events that differ in text, level or flag
    // compare equal.
    return identify == other.identify && time == other.time;
}
