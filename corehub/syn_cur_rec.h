// CSynCurRec: the synchronisation queue of history curves. The recorder (cur_record_run.cpp)
// lists the day curves of the last days that lack samples for equipment whose driver keeps
// history, seals the list, and then, step by step, asks the drivers for them ("GetCurRec"
// through CEquip::DownGetCurRec) and merges what comes back into the stored curves
// (equip_history.h), recomputing the day statistics and asking for the events of the repaired
// window.
// Threads: replies and failures arrive on driver threads (retrieved, getFailed) and only
// queue what they bring under the mutex; everything else runs on the recorder's thread, which
// alone touches the store. The queue lives in a shared_ptr and the driver holds only weak
// references, so a reply that comes after the recorder ended is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/time_value.h"
#include "corehub/datarec/day_curve.h"

class CCurMinMaxIntoDB;
class CCurRecordIntoDB;

class CSynCurRec : public std::enable_shared_from_this<CSynCurRec> {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    static constexpr unsigned kCurvesPerRequest = 6;
    static constexpr unsigned kRequestsPerStep = 8;
    static constexpr unsigned kRepliesPerStep = 8;
    // A request no one answered within this time is given up, so a silent driver (or one that
    // lost the request) does not stall the synchronisation of every other equipment.
    // Every request that ends, answered or not (refused, failed, expired, unreadable, nothing
    // in it asked for), marks its equipment synchronised: asked again only once its
    // communication was lost and came back. A loss at any time after the equipment's curves
    // were listed leaves it unmarked, so the sweep after the round asks for the curves missed
    // meanwhile. For a request not answered the log says once in a round why its curves could
    // not be fetched, and what follows.
    static constexpr std::chrono::seconds kRequestExpiry{300};

    // One missing day curve.
    class CCurRec {
    public:
        CCurRec(unsigned sta, unsigned equip, unsigned yc, const CTime& day, uint32_t losses);
        unsigned StaNo() const { return m_sta; }
        unsigned EquipNo() const { return m_equip; }
        unsigned GetYCNo() const { return m_yc; }
        const CTime& GetDate() const { return m_day; }
        uint32_t Losses() const { return m_losses; }
        // 0 equal, 1 when the searched key is smaller than this entry, -1 when larger.
        int Compare(unsigned sta, unsigned equip, unsigned yc, const CTime& day) const;
        int Compare(unsigned sta, unsigned equip) const;

    private:
        unsigned m_sta, m_equip, m_yc;
        CTime m_day;  // the day's 00:00:00
        int64_t m_dayKey;
        uint32_t m_losses;  // the equipment's communication losses when it was listed
    };

    // One curve of a reply, checked against the request it answers.
    struct ReceivedCurve {
        unsigned sta = 0, equip = 0, yc = 0;
        CTime day;  // 00:00:00
        std::vector<DayCurvePoint> points;  // ascending, one per second at most
    };

    static std::shared_ptr<CSynCurRec> Create();
    virtual ~CSynCurRec() = default;

    // Appends a missing curve unless sealed, already listed, or smaller than the last entry
    // (the list only grows at its end and stays sorted). losses: the equipment's count of
    // communication losses (CEquip::CurRecLosses) read before its curves were found missing;
    // every request for them carries it, and one that ends after a further loss does not mark
    // the equipment.
    void addCur(unsigned sta, unsigned equip, unsigned yc, const CTime& day, uint32_t losses);
    std::optional<CCurRec> GetCurRec(unsigned sta, unsigned equip, unsigned yc, const CTime& day);
    // Whether a curve of that equipment is still listed.
    bool exist(unsigned sta, unsigned equip);
    // Closes the list to new entries and begins a round; a non-empty one is announced (message
    // 179). The end of a round whose every request was answered is announced too (message 180).
    void seal();
    bool sealed();
    // Nothing listed, requested, received or left to mark.
    bool empty();
    // Unseals an empty queue; returns the sealed flag.
    bool reset();
    // Curves requested and not yet answered.
    unsigned pending();

    // One synchronisation step: gives up requests older than the expiry; when nothing is
    // pending sends up to 8 requests of up to 6 curves of one equipment each; merges up to 8
    // received replies; marks the equipment whose requests ended.
    // now: wall time (which day is today); steady: for the expiry.
    void proc(int period, bool dayMinMax, CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows,
              const CTime& now, SteadyTime steady);

    // Driver callbacks of request id. A reply is taken only while its request is outstanding,
    // and only the curves that request asked for, each at most once. A reply that is neither
    // empty nor a JSON array, or an array none of whose curves can be taken, ends its request
    // as not fetched; an empty reply and [] are answers (the station has nothing to give).
    void retrieved(uint64_t id, const std::string& reply);
    void getFailed(uint64_t id, int code);

    // Merges the curves of one reply (all of one equipment); its request marked the equipment.
    void CurRecord(const std::vector<ReceivedCurve>& reply, int period, bool dayMinMax,
                   CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows, const CTime& now);

private:
    CSynCurRec() = default;

    struct Request {
        unsigned sta = 0, equip = 0;
        unsigned curves = 0;                         // counted in m_pending
        std::set<std::pair<unsigned, int64_t>> asked;  // (YC, day key) not yet answered
        SteadyTime sent;
        uint32_t losses = 0;  // the equipment's communication losses when its curves were listed
    };
    struct Outgoing {
        uint64_t id;
        unsigned sta, equip;
        std::string text;
    };
    // How a request ended.
    enum class End {
        Answered,    // a reply came (its curves, if any, are merged later)
        NotFetched,  // refused, failed, expired, unreadable or none asked for: nothing fetched
        NotSent,     // its equipment was gone
    };
    // An equipment to mark synchronised on the recorder's thread, unless its communication was
    // lost since its curves were listed; why, when not empty, is what the round's warning says.
    struct ToMark {
        unsigned sta, equip;
        uint32_t losses;
        std::string why;
    };

    void buildRequestsLocked(std::vector<Outgoing>& out, SteadyTime steady);
    void expireLocked(SteadyTime steady);
    // Removes an outstanding request; false when it was not outstanding. why: the reason of a
    // request not fetched.
    bool endLocked(uint64_t id, End end, const std::string& why = {});
    bool emptyLocked() const;
    void send(const Outgoing& request);
    // Marks the equipment of the requests that ended and warns of what could not be fetched.
    void markEnded();

    std::mutex m_mutex;
    std::deque<CCurRec> m_list;
    std::deque<std::vector<ReceivedCurve>> m_received;
    std::map<uint64_t, Request> m_requests;
    uint64_t m_nextId = 1;
    std::vector<ToMark> m_toMark;
    // The round's equipment whose curves could not be fetched (each warned of once), and the
    // number of its requests answered.
    std::set<std::pair<unsigned, unsigned>> m_notFetched;
    unsigned m_answered = 0;
    bool m_sealed = false;
    unsigned m_pending = 0;
};
