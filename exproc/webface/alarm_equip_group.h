// Alarm equipment groups: a web front end names groups of equipment and points under a
// subject (a catalogue with an identification text), then asks repeatedly which of a list of
// groups are alarming. The plug-in keeps at most four subjects, evaluates a group from the
// core's live status words on first demand and keeps that state until the event cache resets
// all groups (an equipment, YC, YX or meta event of high level above 2).
// Threads: requests on HTTP workers, resets on the core's delivery thread (inside the event
// cache lock). Lock order: manager lock, then a subject's lock, then the core's callbacks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace webface {

class CAlarmEquipGroupSubject {
public:
    // One equipment of a group: the whole equipment, and/or some of its points.
    class CEquip {
    public:
        CEquip(unsigned no, bool whole) : m_no(no), m_whole(whole) {}
        virtual ~CEquip() = default;
        void addYC(unsigned yc) { m_ycs.push_back(yc); }
        void addYX(unsigned yx) { m_yxs.push_back(yx); }
        // The whole equipment: guard on, a communication failure, unknown state or alarm, and
        // a level above 2. A point: not guarded off and in alarm or unknown to the core. A
        // callback the core did not give finds nothing alarming.
        bool isAlarming(unsigned sta) const;

    private:
        unsigned m_no;
        bool m_whole;
        std::vector<unsigned> m_ycs;
        std::vector<unsigned> m_yxs;
    };

    class CEquipGroup {
    public:
        virtual ~CEquipGroup() = default;
        void addEquip(std::unique_ptr<CEquip> equip) { m_equips.push_back(std::move(equip)); }
        bool empty() const { return m_equips.empty(); }
        // Evaluates on first demand (state 0) and keeps the state until resetAlarmState.
        bool isAlarming(unsigned sta);
        void resetAlarmState() { m_state = 0; }
        void refreshAlarmState(unsigned sta);
        void release() { m_equips.clear(); }

    private:
        std::vector<std::unique_ptr<CEquip>> m_equips;
        int m_state = 0;  // 0 not evaluated, 1 quiet, 2 alarming
    };

    explicit CAlarmEquipGroupSubject(std::string name) : m_name(std::move(name)) {}
    virtual ~CAlarmEquipGroupSubject() = default;

    // False and nothing changed unless catalog is a non-empty array; otherwise the groups and
    // identification are replaced by the catalogue's (groups without a usable entry left out,
    // an id given twice keeps the later group).
    bool Build(const std::string& identification, const Json::Value& catalog);
    // False when concerns is not an array. A matching identification answers {"success":
    // true,"content":[alarming concerned ids in request order]}, another {"error_code":1}.
    bool AckAlarmEquipGroup(const std::string& identification, const Json::Value& concerns,
                            unsigned sta, std::string& answer);
    void resetAlarmState();
    void release();
    bool BeSubject(const std::string& name) const { return m_name == name; }
    bool BeIdentification(const std::string& text);

private:
    const std::string m_name;
    std::string m_identification;
    std::map<std::string, std::unique_ptr<CEquipGroup>> m_groups;
    std::mutex m_lock;
};

class CAlarmEquipGroupMng {
public:
    static constexpr size_t kMaxSubjects = 4;

    // sta: the local station the core's callbacks are asked with.
    explicit CAlarmEquipGroupMng(unsigned sta) : m_sta(sta) {}
    virtual ~CAlarmEquipGroupMng() { release(); }

    // False for a request that is not an object with a string "subject", a string
    // "identification" and an array "concerns", or for a fifth subject; otherwise true with
    // the answer written (the subject rebuilt first from a "catalog" array when its
    // identification differs).
    bool AckAlarmEquipGroup(const std::string& request, std::string& answer);
    void resetAlarmState();
    void release();

private:
    const unsigned m_sta;
    std::vector<std::unique_ptr<CAlarmEquipGroupSubject>> m_subjects;
    std::recursive_mutex m_lock;
};

}  // namespace webface
