// The point records of a simulated equipment: CYCRcord (analog point) and CYXRcord (digital
// point) with their start, random and alarm values, value mapping and held ("HOLD") values,
// and the process-wide counts of important points that scale the alarm chance. Loading the
// records is in equip_base.cpp; the simulation step that uses them in equip_refresh.cpp.
// A record belongs to one equipment and is used on its link's scan thread only; the two
// counters are shared by all links and carry their own mutex.
#pragma once

#include <mutex>
#include <string>

// A signed count under a mutex, one per process for each point kind.
class CImportantCount {
public:
    void add(int n);
    void del(int n);
    int get();
    void clear();

private:
    std::mutex m_mutex;
    int m_count = 0;
};

class CImportantYCCount : public CImportantCount {
public:
    static CImportantYCCount& Instance();
};

class CImportantYXCount : public CImportantCount {
public:
    static CImportantYXCount& Instance();
};

// Reset the process-wide counters.
void clearImportantYCCount();
void clearImportantYXCount();

class CYCRcord {
public:
    virtual ~CYCRcord() = default;

    void SetYCno(unsigned no) { m_ycNo = no; }
    unsigned YCno() const { return m_ycNo; }
    void SetMapping(bool mapping, float ycMin, float ycMax, float physicMin, float physicMax);
    void SetAlarmValue(float valMax, float valMin, unsigned valTrait);
    void SetLevel(unsigned level) { m_level = level; }
    // Stores both texts; main "HOLD" (any case) makes the point held at atof(minor).
    void SetInstruction(const std::string& main, const std::string& minor);

    // Raw value to physical value through the mapping (unchanged without one).
    float YCToPhysic(float v) const;
    // A held point keeps v as its held value and writes it to its ycp row ('%.2f'); true only
    // when the row was updated. A point that is not held is not written (false).
    bool SetHoldVal(unsigned sta, unsigned equip, float v);

    // Start value: the held value, else the middle of the limits (plus val_max when val_trait
    // bit 0 is set).
    float DefaultVal() const;
    // For a draw r of rand(): a value in [middle, middle + range / 4).
    float RandValue(int r) const;
    // A value above val_max by at least a tenth of the range.
    float RandAlarmValue(int r) const;

    bool Is(unsigned no) const { return m_ycNo == no; }
    bool BeImportant() const { return m_level > 2; }
    bool BeRandVal() const { return m_rand != 0; }
    void SetRandVal(int on) { m_rand = on; }
    bool BeHoldVal() const { return m_hold != 0; }
    bool BeRandAlarm() const { return m_randAlarm != 0; }
    void SetRandAlarm(int on) { m_randAlarm = on; }

private:
    unsigned m_ycNo = 0;
    bool m_mapping = false;
    float m_ycMin = 0, m_ycMax = 0, m_physicMin = 0, m_physicMax = 0;
    float m_valMax = 0, m_valMin = 0;
    unsigned m_valTrait = 0;  // bit 0: the point alarms inside its limits
    unsigned m_level = 0;
    int m_rand = 1;
    int m_randAlarm = 0;
    int m_hold = 0;
    float m_holdVal = 0;
    std::string m_main, m_minor;
};

class CYXRcord {
public:
    virtual ~CYXRcord() = default;

    void SetYXno(unsigned no) { m_yxNo = no; }
    unsigned YXno() const { return m_yxNo; }
    void SetInversion(bool inversion) { m_inversion = inversion; }
    // levelD: the level of state 0, levelR: of state 1.
    void SetLevel(unsigned levelD, unsigned levelR);
    // Main "HOLD" (any case) makes the point held: state 1 for a non-empty minor other than "0".
    void SetInstruction(const std::string& main, const std::string& minor);

    // The logical negation of v with inversion, else v.
    unsigned char YXToPhysic(unsigned char v) const;
    // As CYCRcord::SetHoldVal, with the state written as '%d' (1 or 0) into its yxp row.
    bool SetHoldVal(unsigned sta, unsigned equip, unsigned char v);

    // The held state, else the state of the lower level (1 when level_d > level_r).
    unsigned char DefaultVal() const;

    bool Is(unsigned no) const { return m_yxNo == no; }
    bool BeImportant() const { return m_levelR > 2 || m_levelD > 2; }
    bool BeHoldVal() const { return m_hold != 0; }

private:
    unsigned m_yxNo = 0;
    bool m_inversion = false;
    unsigned m_levelD = 0, m_levelR = 0;
    int m_hold = 0;
    unsigned char m_holdVal = 0;
    std::string m_main, m_minor;
};
