// The six configuration keys of a remote-station equipment, which the station computes the
// same way over its own configuration and sends in its identity records: CRC-16/MODBUS values
// continued field by field from 0xFFFF. Encodings: 32-bit numbers as 4 bytes little-endian, a
// byte as itself, a text as its bytes, a float as its "%.2f" text, a time as its local
// "%Y/%m/%d %H:%M:%S" text (a time field counts only when its text parses as
// "Y-M-D h:m:s"). Names lose the station's variable prefix first. Pure functions; reading the
// rows is CEquipBase::Initialize's (equip_base.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace farstation {

constexpr uint16_t kKeyStart = 0xFFFF;

struct EquipKeys {
    uint16_t name = kKeyStart;
    uint16_t attr = kKeyStart;
    uint16_t yc = kKeyStart;
    uint16_t ycDetail = kKeyStart;
    uint16_t yx = kKeyStart;
    uint16_t yxDetail = kKeyStart;
};

// The name without the prefix when it begins with a non-empty prefix (empty when nothing
// is left); otherwise the name unchanged.
std::string WipeOffSuffix(const std::string& name, const std::string& prefix);

// The equipment row's fields that the attribute key covers.
struct EquipAttrFields {
    uint32_t valTrait = 0;
    std::string outOfContact;
    std::string contacted;
    uint32_t attrib = 0;
    uint32_t alarmScheme = 0;
    uint32_t equipTypeId = 0;
    uint32_t equipSubtypeId = 0;
};

// The fields of one ycp row that the YC keys cover.
struct YCKeyFields {
    uint32_t ycNo = 0;
    std::string name;
    std::string outmaxEvt;
    std::string outminEvt;
    float valMax = 0;
    float valMin = 0;
    float restoreMax = 0;
    float restoreMin = 0;
    int32_t alarmAcceptableTime = 0;
    int32_t restoreAcceptableTime = 0;
    int32_t alarmRepeatTime = 0;
    uint32_t alarmScheme = 0;
    int32_t curveRcd = 0;  // 0 or 1
    uint8_t lvlLevel = 0;  // the column's low byte
    std::string procAdvice;
    uint32_t valTrait = 0;
    std::string safeBgn;
    std::string safeEnd;
    uint32_t setNo = 0;
};

// The fields of one yxp row that the YX keys cover.
struct YXKeyFields {
    uint32_t yxNo = 0;
    std::string name;
    std::string evt01;
    std::string evt10;
    uint8_t levelR = 0;
    uint8_t levelD = 0;
    int32_t alarmAcceptableTime = 0;
    int32_t restoreAcceptableTime = 0;
    int32_t alarmRepeatTime = 0;
    uint32_t alarmScheme = 0;
    std::string procAdviceR;
    std::string procAdviceD;
    uint32_t valTrait = 0;
    std::string safeBgn;
    std::string safeEnd;
    uint32_t setNoR = 0;
    uint32_t setNoD = 0;
};

uint16_t NameKey(const std::string& name, const std::string& prefix);
uint16_t AttrKey(const EquipAttrFields& fields);
// Continue the YC key and YC detail key (YX likewise) with one row, in point-number order.
void AddYCToKeys(EquipKeys& keys, const YCKeyFields& row, const std::string& prefix);
void AddYXToKeys(EquipKeys& keys, const YXKeyFields& row, const std::string& prefix);

}  // namespace farstation
