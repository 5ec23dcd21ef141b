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
    // An equipment's part of a round ends once every request of it has ended and every curve
    // answered has been merged. It then marks the equipment synchronised, answered or not
    // (refused, failed, expired, unreadable, nothing in it asked for): asked again only once
    // its communication was lost and came back. Two things leave it unmarked, so that the
    // sweep after the round asks again: a loss at any time after the round first listed the
    // equipment's curves, and a curve answered that could not be stored (its stored curve not
    // readable, or the merged one not written). For an equipment not fully fetched the log
    // says once in a round why, and what follows; that curves could not be stored it says once
    // while nothing else changes, not at every period's round.
    static constexpr std::chrono::seconds kRequestExpiry{300};

    // One missing day curve.
    class CCurRec {
    public:
        CCurRec(unsigned sta, unsigned equip, unsigned yc, const CTime& day);
        unsigned StaNo() const { return m_sta; }
        unsigned EquipNo() const { return m_equip; }
        unsigned GetYCNo() const { return m_yc; }
        const CTime& GetDate() const { return m_day; }
        // 0 equal, 1 when the searched key is smaller than this entry, -1 when larger.
        int Compare(unsigned sta, unsigned equip, unsigned yc, const CTime& day) const;
        int Compare(unsigned sta, unsigned equip) const;

    private:
        unsigned m_sta, m_equip, m_yc;
        CTime m_day;  // the day's 00:00:00
        int64_t m_dayKey;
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
    // communication losses (CEquip::CurRecLosses) read before its curves were found missing.
    // The round keeps the count of the equipment's first listing, whatever later sweeps of
    // the same round list of it: a loss after that listing keeps the round from marking it.
    void addCur(unsigned sta, unsigned equip, unsigned yc, const CTime& day, uint32_t losses);
    std::optional<CCurRec> GetCurRec(unsigned sta, unsigned equip, unsigned yc, const CTime& day);
    // Whether a curve of that equipment is still listed.
    bool exist(unsigned sta, unsigned equip);
    // Closes the list to new entries and begins a round; a non-empty one is announced (message
    // 179). The end of a round whose every request was answered, and every curve answered
    // stored, is announced too (message 180).
    void seal();
    bool sealed();
    // Nothing listed, requested, received or left to mark.
    bool empty();
    // Unseals an empty queue; returns the sealed flag.
    bool reset();
    // Curves requested and not yet answered.
    unsigned pending();
    // Whether a curve answered in this round could not be stored. The recorder then looks
    // again only in a later recording period, so that a store that refuses writes does not
    // have the station asked round after round.
    bool unstored();

    // One synchronisation step: gives up requests older than the expiry; when nothing is
    // pending sends up to 8 requests of up to 6 curves of one equipment each; merges up to 8
    // received replies; marks the equipment whose part of the round ended.
    // now: wall time (which day is today); steady: for the expiry.
    void proc(int period, bool dayMinMax, CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows,
              const CTime& now, SteadyTime steady);

    // Driver callbacks of request id. A reply is taken only while its request is outstanding,
    // and only the curves that request asked for, each at most once. A reply that is neither
    // empty nor a JSON array, or an array none of whose curves can be taken, ends its request
    // as not fetched; an empty reply and [] are answers (the station has nothing to give).
    void retrieved(uint64_t id, const std::string& reply);
    void getFailed(uint64_t id, int code);

    // Merges the curves of one reply (all of one equipment) into the stored curves; true when
    // every curve's merged day was stored or needed no write. The statistics and events of a
    // curve follow only when it was.
    bool CurRecord(const std::vector<ReceivedCurve>& reply, int period, bool dayMinMax,
                   CCurRecordIntoDB* curves, CCurMinMaxIntoDB* rows, const CTime& now);

private:
    CSynCurRec() = default;

    using EquipKey = std::pair<unsigned, unsigned>;  // station, equipment
    struct Request {
        unsigned sta = 0, equip = 0;
        unsigned curves = 0;                         // counted in m_pending
        std::set<std::pair<unsigned, int64_t>> asked;  // (YC, day key) not yet answered
        SteadyTime sent;
    };
    struct Outgoing {
        uint64_t id;
        unsigned sta, equip;
        std::string text;
    };
    // The curves taken from an answer, waiting to be merged; curves: those its request asked for.
    struct Reply {
        unsigned sta, equip;
        unsigned curves;
        std::vector<ReceivedCurve> taken;
    };
    // One equipment's part of the round, from its first listing until none of its curves is
    // listed, requested, or waiting to be merged.
    struct Part {
        uint32_t losses = 0;               // the count of its first listing in the round
        unsigned open = 0;                 // its curves listed and not yet done with
        std::vector<std::string> reasons;  // why curves could not be fetched, each once
        bool unstored = false;             // a curve answered could not be stored
        bool gone = false;                 // the equipment was gone when a request was to go out
    };
    // An equipment whose part of the round ended, to mark synchronised on the recorder's thread
    // unless a curve could not be stored or its communication was lost since its first
    // listing; why, when not empty, is what the round's warning says.
    struct ToMark {
        unsigned sta, equip;
        uint32_t losses;
        bool unstored;
        std::string why;
    };

    void buildRequestsLocked(std::vector<Outgoing>& out, SteadyTime steady);
    void expireLocked(SteadyTime steady);
    // Removes an outstanding request and its curves from the pending count; nothing when it
    // was not outstanding (expired, or ended already).
    std::optional<Request> takeLocked(uint64_t id);
    // The ends of a request taken: answered with nothing to merge, not fetched (why), or not
    // sent since its equipment was gone.
    void answeredLocked(const Request& request);
    void notFetchedLocked(const Request& request, const std::string& why);
    void goneLocked(const Request& request);
    // Done with curves of an equipment; its part of the round ends when none is left.
    void closeLocked(const EquipKey& key, unsigned curves);
    // Announces the end of a round whose every request was answered and stored.
    void doneLocked();
    bool emptyLocked() const;
    void send(const Outgoing& request);
    // Marks the equipment whose part of the round ended and warns of what could not be fetched.
    void markEnded();

    std::mutex m_mutex;
    std::deque<CCurRec> m_list;
    std::deque<Reply> m_received;
    unsigned m_merging = 0;  // replies taken off m_received and not yet merged
    std::map<uint64_t, Request> m_requests;
    uint64_t m_nextId = 1;
    std::map<EquipKey, Part> m_parts;
    std::vector<ToMark> m_toMark;
    // The recorder's thread alone: equipment warned of that their curves could not be stored,
    // and not stored, marked or warned of otherwise since.
    std::set<EquipKey> m_refusedWarned;
    // Of the round: whether anything could not be fetched or stored, whether a curve could not
    // be stored, and the number of requests answered and stored.
    bool m_failed = false;
    bool m_unstored = false;
    unsigned m_answered = 0;
    bool m_sealed = false;
    unsigned m_pending = 0;
};
