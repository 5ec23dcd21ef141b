// CEventItem, the one event record of the system, with the commands that may ride along
// (CSetParmItem), its flag word, its identify grammar and its JSON form. Every module compiles
// the same record; the JSON text, the identify grammar and the flag word are the contract
// between the core and all plug-ins.
// The record lives in event_item.cpp, identify parsing in event_identify.cpp, JSON in
// event_json.cpp. No lock: one thread works on one event at a time (the pipeline copies events
// between threads); the identify parse is cached on first use.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/time_value.h"

// A command attached to an event; kept in memory only, never serialised.
class CSetParmItem {
public:
    CSetParmItem() = default;
    explicit CSetParmItem(const CSetParmItem* other);  // a copy; the defaults for null
    // Each null text becomes "".
    CSetParmItem(const char* text, const char* expected, unsigned station, unsigned equipment,
                 unsigned point, const char* pointType, const char* picture, int reactionTime);
    virtual ~CSetParmItem() = default;

    std::string text;          // the command as a readable text
    std::string expected;      // value the command is to produce ("0"/"1" for a status point)
    uint32_t station = 0;
    uint32_t equipment = 0;
    uint32_t point = 0;        // 0 for an equipment command
    std::string pointType;     // "C", "X" or ""
    std::string picture;       // related picture of the point
    int32_t reactionTime = 8;  // seconds to reach the expected value
};

// Flag word masks.
constexpr uint32_t EVT_FLAG_PROCMSG = 0x3;          // processing-message marks
constexpr uint32_t EVT_FLAG_LEVEL_H = 0x1C;
constexpr uint32_t EVT_FLAG_LEVEL_L = 0xE0;
constexpr uint32_t EVT_FLAG_TYPE = 0xF00;
constexpr uint32_t EVT_FLAG_PHASE = 0x1000;
constexpr uint32_t EVT_FLAG_OPEN = 0x2000;
constexpr uint32_t EVT_FLAG_PROC_SORT = 0x1C000;
constexpr uint32_t EVT_FLAG_REDUNDANT = 0x80000000u;
// Event types in bits 8-11.
enum EvtType : uint32_t {
    EVT_TYPE_NONE = 0, EVT_TYPE_EQUIP = 1, EVT_TYPE_YC = 2, EVT_TYPE_YX = 3,
    EVT_TYPE_TXT = 4, EVT_TYPE_SYS = 5, EVT_TYPE_META = 7,
};

// (word AND mask) shifted down to the mask's lowest set bit; 0 for mask 0.
uint32_t ExtractMaskedPart(uint32_t word, uint32_t mask);
// word with its masked part replaced by value shifted up to the mask's lowest bit (bits
// outside the mask dropped); word unchanged for mask 0.
uint32_t MergeInMaskedPart(uint32_t word, uint32_t value, uint32_t mask);
// Bits 14-16 of a flag word.
uint8_t GetProcSort(uint32_t word);

// Reads up to three numbers of an identify that starts with S, E, C or X and a digit: the rest
// is split at "_" and each piece read with strtoul. Returns how many were read (0 to 3);
// outputs for missing pieces stay untouched. Any other identify: 0, nothing set but `first`
// (which is set whenever the first character is S, E, C or X).
int DistillEventIdentify(const std::string& identify, unsigned& station, unsigned& equipment,
                         unsigned& point, char& first);

// Kinds of an identify.
enum EvtSpotKind { EVT_SPOT_OTHER = 0, EVT_SPOT_SYS = 1, EVT_SPOT_EQUIP = 2, EVT_SPOT_POINT = 3 };

class CEventItem {
public:
    // Level 1, alarmscheme 1, flag 0, time and confirmtime now, no commands.
    CEventItem();
    // A deep copy; the event of NudeEvt() for null.
    explicit CEventItem(const CEventItem* other);
    CEventItem(const CEventItem& other);
    CEventItem& operator=(const CEventItem& other);
    virtual ~CEventItem();

    // Resets in place: texts "", level 0, alarmscheme 0, flag 0, extra 0, time now,
    // confirmtime equal to it, parse cache dropped; the command list is kept.
    CEventItem& NudeEvt();

    CTime GetTime() const { return time; }
    uint8_t GetLevel() const { return level; }

    // The event takes a non-null item; returns the item count minus one.
    unsigned AddSetParm(CSetParmItem* item);
    CSetParmItem* GetSetParm(unsigned i) const;
    unsigned GetParmCount() const { return static_cast<unsigned>(m_setParms.size()); }
    void clearSetParmList();

    // Flag word setters: static on a word, and on this event's flag; each returns the new word.
    static uint32_t SetLevelH(uint32_t& word, uint8_t level);
    static uint32_t SetLevelL(uint32_t& word, uint8_t level);
    static uint32_t SetEvtTypeEquip(uint32_t& word);
    static uint32_t SetEvtTypeYC(uint32_t& word);
    static uint32_t SetEvtTypeYX(uint32_t& word);
    static uint32_t SetEvtTypeTxt(uint32_t& word);
    static uint32_t SetEvtTypeSys(uint32_t& word);
    static uint32_t SetEvtTypeMeta(uint32_t& word);
    static uint32_t SetPhaseEvt(uint32_t& word, int on);
    static uint32_t SetEvtOpen(uint32_t& word, int on);
    static uint32_t SetSysRedundant(uint32_t& word, int on);
    static uint32_t SetProcSort(uint32_t& word, uint8_t sort);
    uint32_t SetLevelH(uint8_t lv) { return SetLevelH(flag, lv); }
    uint32_t SetLevelL(uint8_t lv) { return SetLevelL(flag, lv); }
    uint32_t SetEvtTypeEquip() { return SetEvtTypeEquip(flag); }
    uint32_t SetEvtTypeYC() { return SetEvtTypeYC(flag); }
    uint32_t SetEvtTypeYX() { return SetEvtTypeYX(flag); }
    uint32_t SetEvtTypeSys() { return SetEvtTypeSys(flag); }
    uint32_t SetEvtTypeMeta() { return SetEvtTypeMeta(flag); }
    uint32_t SetPhaseEvt(int on) { return SetPhaseEvt(flag, on); }
    uint32_t SetEvtOpen(int on) { return SetEvtOpen(flag, on); }
    uint32_t SetSysRedundant(int on) { return SetSysRedundant(flag, on); }
    uint32_t SetProcSort(uint8_t sort) { return SetProcSort(flag, sort); }

    // Readers.
    static uint8_t GetLevelH(uint32_t word) { return static_cast<uint8_t>(ExtractMaskedPart(word, EVT_FLAG_LEVEL_H)); }
    uint8_t GetLevelH() const { return GetLevelH(flag); }
    uint8_t GetProcSort() const { return ::GetProcSort(flag); }
    // Only bits 0-1 set, and at least one of them: a message about an earlier event.
    static bool BeNetEventProcMsg(uint32_t word) { return word != 0 && (word & ~EVT_FLAG_PROCMSG) == 0; }
    bool BeNetEventProcMsg() const { return BeNetEventProcMsg(flag); }
    static bool BeEvtTypeEquip(uint32_t word) { return (word & EVT_FLAG_TYPE) == 0x100; }
    static bool BeEvtTypeYC(uint32_t word) { return (word & EVT_FLAG_TYPE) == 0x200; }
    static bool BeEvtTypeYX(uint32_t word) { return (word & EVT_FLAG_TYPE) == 0x300; }
    static bool BeEvtTypeMeta(uint32_t word) { return (word & EVT_FLAG_TYPE) == 0x700; }
    // The flag word's type; a processing message takes it from its identify instead.
    bool BeEvtTypeEquip() const;
    bool BeEvtTypeYC() const;
    bool BeEvtTypeYX() const;
    bool BeEvtTypeMeta() const { return BeEvtTypeMeta(flag); }
    bool BeEvtTypeEquipByIdentify() const;
    bool BeEvtTypeYCByIdentify() const;
    bool BeEvtTypeYXByIdentify() const;
    bool BePushToMonitor() const { return (alarmscheme & 1u) != 0; }

    // Identify and time equal.
    bool operator==(const CEventItem& other) const;

    // Parses the identify on the first call (kind 0 to 3 with station, equipment, point and
    // first character) and answers every later call from that parse, until NudeEvt or an
    // assignment replaces it: set the identify before anyone asks.
    int DistillSpot(unsigned& station, unsigned& equipment, unsigned& point, char& first) const;

    // The twelve JSON members; times as "%Y/%m/%d %H:%M:%S" in local time. Commands, the parse
    // cache, sound and extra are not written.
    Json::Value toJson() const;
    // toJson() as one line without spaces (jsoncpp's stream writer, indentation "").
    std::string toJsonText() const;
    // A new event (the caller owns it) or null: the value must be an object whose "identify",
    // "event" and "time" are strings and "level" and "flag" unsigned integers. Never throws.
    static CEventItem* fromJson(const Json::Value& value);
    static CEventItem* fromJson(const std::string& text);
    static CEventItem* fromJson(const char* text);

    std::string identify;
    uint8_t level = 1;
    uint32_t alarmscheme = 1;
    CTime time;
    std::string event;
    std::string scene;
    std::string proc;
    int32_t confirm = 0;
    CTime confirmtime;
    std::string handling;
    std::string handlingdesc;
    uint32_t flag = 0;
    // Kept in the record, never written to its JSON (empty / 0 in an event read from JSON).
    std::string sound;  // sound-file name the alarm plug-in plays
    int32_t extra = 0;  // a producer's number carried alongside

private:
    void CopyFrom(const CEventItem& other);

    std::vector<CSetParmItem*> m_setParms;  // owned
    // Identify parse cache; kind -1 means not parsed yet.
    mutable int32_t m_spotKind = -1;
    mutable uint32_t m_spotStation = 0;
    mutable uint32_t m_spotEquipment = 0;
    mutable uint32_t m_spotPoint = 0;
    mutable char m_spotFirst = 0;
};

// A JSON value as one line without spaces, the form every event receiver reads.
std::string WriteCompactJson(const Json::Value& value);
