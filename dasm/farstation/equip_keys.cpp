// The configuration keys of a remote-station equipment (equip_keys.h).
#include "equip_keys.h"

#include "common/crc16.h"
#include "common/time_text.h"

namespace farstation {
namespace {

// Feeds the text's bytes, without a terminator, into the running CRC.
uint16_t AddText(uint16_t crc, const std::string& text)
{
    return AccumulateCRC(crc, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size()));
}

// A time field: only a text that parses counts; nothing stands in for one that does not.
uint16_t AddTime(uint16_t crc, const std::string& text)
{
    CTime t;
    return strToTime(text, t) ? AccumulateCRC(crc, t) : crc;
}

}  // namespace

// Removes the prefix from the start of the name: with prefix "S1_", "S1_Pump" becomes "Pump",
// while "Pump" or an empty prefix returns the name unchanged.
std::string WipeOffSuffix(const std::string& name, const std::string& prefix)
{
    if (prefix.empty() || name.compare(0, prefix.size(), prefix) != 0)
        return name;
    return name.substr(prefix.size());
}

// Hashes the name without its prefix from kKeyStart, so the same base name under different
// prefixes gives one key.
uint16_t NameKey(const std::string& name, const std::string& prefix)
{
    return AddText(kKeyStart, WipeOffSuffix(name, prefix));
}

// The order of the folded fields is part of the key: folding the same values in another order
// gives another key.
uint16_t AttrKey(const EquipAttrFields& f)
{
    uint16_t crc = AccumulateCRC(kKeyStart, static_cast<unsigned int>(f.valTrait));
    crc = AddText(crc, f.outOfContact);
    crc = AddText(crc, f.contacted);
    crc = AccumulateCRC(crc, static_cast<unsigned int>(f.attrib));
    crc = AccumulateCRC(crc, static_cast<unsigned int>(f.alarmScheme));
    crc = AccumulateCRC(crc, static_cast<unsigned int>(f.equipTypeId));
    return AccumulateCRC(crc, static_cast<unsigned int>(f.equipSubtypeId));
}

// Each call extends the running keys: yc covers number, name and both events, ycDetail the limits,
// times, scheme and remaining columns, so the keys depend on every point and on the order of the
// calls.
void AddYCToKeys(EquipKeys& keys, const YCKeyFields& r, const std::string& prefix)
{
    uint16_t crc = AccumulateCRC(keys.yc, static_cast<unsigned int>(r.ycNo));
    crc = AddText(crc, WipeOffSuffix(r.name, prefix));
    crc = AddText(crc, r.outmaxEvt);
    keys.yc = AddText(crc, r.outminEvt);

    crc = AccumulateCRC(keys.ycDetail, r.valMax);
    crc = AccumulateCRC(crc, r.valMin);
    crc = AccumulateCRC(crc, r.restoreMax);
    crc = AccumulateCRC(crc, r.restoreMin);
    crc = AccumulateCRC(crc, static_cast<int>(r.alarmAcceptableTime));
    crc = AccumulateCRC(crc, static_cast<int>(r.restoreAcceptableTime));
    crc = AccumulateCRC(crc, static_cast<int>(r.alarmRepeatTime));
    crc = AccumulateCRC(crc, static_cast<unsigned int>(r.alarmScheme));
    crc = AccumulateCRC(crc, static_cast<int>(r.curveRcd));
    crc = AccumulateCRC(crc, static_cast<unsigned char>(r.lvlLevel));
    crc = AddText(crc, r.procAdvice);
    crc = AccumulateCRC(crc, static_cast<unsigned int>(r.valTrait));
    // An unparsable safe time leaves the CRC as is, so an empty and an invalid time give the same
    // key.
    crc = AddTime(crc, r.safeBgn);
    crc = AddTime(crc, r.safeEnd);
    keys.ycDetail = AccumulateCRC(crc, static_cast<unsigned int>(r.setNo));
}

// Each call extends the running keys: yx covers number, name and both events, yxDetail the levels,
// times, scheme, advice texts and remaining columns, in the order of the calls.
void AddYXToKeys(EquipKeys& keys, const YXKeyFields& r, const std::string& prefix)
{
    uint16_t crc = AccumulateCRC(keys.yx, static_cast<unsigned int>(r.yxNo));
    crc = AddText(crc, WipeOffSuffix(r.name, prefix));
    crc = AddText(crc, r.evt01);
    keys.yx = AddText(crc, r.evt10);

    crc = AccumulateCRC(keys.yxDetail, static_cast<unsigned char>(r.levelR));
    crc = AccumulateCRC(crc, static_cast<unsigned char>(r.levelD));
    crc = AccumulateCRC(crc, static_cast<int>(r.alarmAcceptableTime));
    crc = AccumulateCRC(crc, static_cast<int>(r.restoreAcceptableTime));
    crc = AccumulateCRC(crc, static_cast<int>(r.alarmRepeatTime));
    crc = AccumulateCRC(crc, static_cast<unsigned int>(r.alarmScheme));
    crc = AddText(crc, r.procAdviceR);
    crc = AddText(crc, r.procAdviceD);
    crc = AccumulateCRC(crc, static_cast<unsigned int>(r.valTrait));
    // As for YC, only safe times that parse change the detail key.
    crc = AddTime(crc, r.safeBgn);
    crc = AddTime(crc, r.safeEnd);
    crc = AccumulateCRC(crc, static_cast<unsigned int>(r.setNoR));
    keys.yxDetail = AccumulateCRC(crc, static_cast<unsigned int>(r.setNoD));
}

}  // namespace farstation
