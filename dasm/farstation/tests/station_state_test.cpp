// The station mirror's state over real UDP with a hand-moved clock: freshness of values
// (two receptions, the read snapshot, urgent values at once), the urgent list (full lists
// taken and refilled), the link state with its events (logged only with them), the silence
// measure and the mute after a download, the quiet window after a synchronisation and the
// size-limit event.
#include <gtest/gtest.h>

#include "common/module_frame.h"
#include "link_args.h"
#include "link_bench.h"

namespace farstation_test {
namespace {

using farstation::CRemoteStation;

Json::Value YC(uint32_t index, double value)
{
    return J({{"first_index", index}, {"values", Floats({value})}});
}

Json::Value Urgent(const std::vector<Json::Value>& records)
{
    Json::Value list(Json::arrayValue);
    for (const Json::Value& r : records)
        list.append(r);
    return J({{"records", list}});
}

Json::Value UrgentYC(uint32_t slot, uint32_t index, double value)
{
    Json::Value item(Json::arrayValue);
    item.append(index);
    item.append(value);
    Json::Value yc(Json::arrayValue);
    yc.append(item);
    return J({{"slot", slot}, {"yc", yc}});
}

TEST(StationState, ValuesNeedTwoReceptionsAndTheSnapshot)
{
    LinkBench bench;
    CRemoteStation& st = *bench.station;
    float v = 0;
    bench.Send("yc", YC(3, 1.25));
    st.RefreshReadBuf();
    EXPECT_FALSE(st.GetYC(3, &v));  // once is not enough
    bench.Send("yc", YC(3, 2.5));
    EXPECT_FALSE(st.GetYC(3, &v));  // twice, but not yet in the snapshot
    st.RefreshReadBuf();
    ASSERT_TRUE(st.GetYC(3, &v));
    EXPECT_EQ(v, 2.5f);

    // An urgent value lands in the snapshot too: with the one reception the snapshot already
    // holds, it is usable at once.
    bench.Send("yc", YC(4, 1));
    st.RefreshReadBuf();
    bench.Send("urgent", Urgent({UrgentYC(0, 4, 9.5)}));
    ASSERT_TRUE(st.GetYC(4, &v));
    EXPECT_EQ(v, 9.5f);
    // Two urgent receptions alone make a value usable as well.
    bench.Send("urgent", Urgent({UrgentYC(0, 6, 1), UrgentYC(1, 6, 3)}));
    ASSERT_TRUE(st.GetYC(6, &v));
    EXPECT_EQ(v, 3.0f);

    // A receive counter set invalid needs two new receptions.
    st.SetYCInvalid(3);
    st.RefreshReadBuf();
    EXPECT_FALSE(st.GetYC(3, &v));
    st.invalidateRcvBuffer();
    EXPECT_FALSE(st.GetYC(6, &v));
}

TEST(StationState, UrgentRecords)
{
    LinkBench bench;
    CRemoteStation& st = *bench.station;
    uint32_t out[64] = {};

    // 40 records: the list stops at 32 and a full list is taken whole.
    std::vector<Json::Value> forty;
    for (uint32_t slot = 0; slot < 40; ++slot)
        forty.push_back(J({{"slot", slot}}));
    bench.Send("urgent", Urgent(forty));
    EXPECT_EQ(st.DumpUrgentEquip(out, 31), 0);  // more than the caller can take: kept
    ASSERT_EQ(st.DumpUrgentEquip(out, 32), 32);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[31], 31u);
    EXPECT_EQ(st.DumpUrgentEquip(out, 32), 0);
    bench.Send("urgent", Urgent(forty));  // refilled after the take
    EXPECT_EQ(st.DumpUrgentEquip(out, 32), 32);

    // Bit 23 keeps a record's slot off the list; the first entry is not repeated at once;
    // statuses, YX states and indices past the tables.
    Json::Value yx(Json::arrayValue);
    yx.append(UIntArray({7, 1}));
    yx.append(UIntArray({81920, 1}));
    bench.Send("urgent", Urgent({J({{"slot", 5}, {"status", 0x20}, {"yx", yx}}),
                                 J({{"slot", 5}}), J({{"slot", 6}, {"no_queue", true}}),
                                 UrgentYC(9, 81920, 1), J({{"slot", 3000}, {"status", 0x08}})}));
    ASSERT_EQ(st.DumpUrgentEquip(out, 32), 3);
    EXPECT_EQ(out[0], 5u);
    EXPECT_EQ(out[1], 9u);
    EXPECT_EQ(out[2], 3000u);
    for (int i = 0; i < 2; ++i)
        bench.Send("yx", J({{"first_index", 7}, {"states", UIntArray({0})}}));
    bench.Send("urgent", Urgent({J({{"slot", 1}, {"yx", yx}})}));
    uint8_t state = 0;
    ASSERT_TRUE(st.GetYX(7, &state));  // usable by the segments; the urgent state replaced it
    EXPECT_EQ(state, 1);

    // A word count that disagrees with the length, or a record cut short.
    bench.Send("urgent", With(Urgent({J({{"slot", 2}})}), {{"word_count", 3}}));
    EXPECT_EQ(st.DumpUrgentEquip(out, 32), 1);  // only the record from the line above
    bench.Send("urgent", With(Urgent({UrgentYC(4, 11, 1)}), {{"word_count", 3}, {"cut", 4}}));
    ASSERT_EQ(st.DumpUrgentEquip(out, 32), 1);  // the cut record still queues its slot
    EXPECT_EQ(out[0], 4u);
}

// Occurrences of text in log.
size_t Occurrences(const std::string& log, const std::string& text)
{
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

TEST(StationState, LinkChangesAreLoggedOnlyWithTheirEvents)
{
    LinkBench bench;
    CRemoteStation& st = *bench.station;
    LogWatch log;
    // A warning flushes the lines logged before it.
    auto flushed = [&] {
        log_warn("%s", "link state test: flushed");
        return log.Take();
    };
    flushed();  // what earlier tests logged and had not flushed yet
    // One loss and one return; the lines logged meanwhile, as {lost, restored} counts.
    auto lossAndReturn = [&] {
        st.SetCommuStatus(CRemoteStation::kLinkLost);
        st.SetCommuStatus(CRemoteStation::kLinkConnected);
        const std::string fresh = flushed();
        return std::make_pair(Occurrences(fresh, "\"\"通讯中断"), Occurrences(fresh, "\"\"通讯恢复"));
    };
    using Counts = std::pair<size_t, size_t>;
    EXPECT_EQ(lossAndReturn(), (Counts{0, 0}));  // the core gave no event function
    EXPECT_EQ(st.LinkState(), CRemoteStation::kLinkConnected);
    EventRecorder events;
    EXPECT_EQ(lossAndReturn(), (Counts{1, 1}));
    EXPECT_EQ(events.Take().size(), 2u);
}

TEST(StationState, LinkEventsAndSilence)
{
    EventRecorder events;
    LinkBench bench;
    CRemoteStation& st = *bench.station;
    EXPECT_EQ(st.LinkState(), CRemoteStation::kLinkInitial);
    bench.clock.Advance(5000);
    EXPECT_EQ(st.InactiveMSs(), 5000u);

    bench.Send("yx", J({{"first_index", 0}, {"states", UIntArray({1})}}));
    EXPECT_EQ(st.LinkState(), CRemoteStation::kLinkConnected);  // 4 -> 0 without an event
    EXPECT_EQ(st.InactiveMSs(), 0u);
    EXPECT_TRUE(events.Take().empty());

    st.SetCommuStatus(CRemoteStation::kLinkLost);
    st.SetCommuStatus(CRemoteStation::kLinkLost);  // silent while lost
    bench.clock.Advance(3000);
    bench.Send("urgent", Urgent({J({{"slot", 0}})}));  // urgent data is no sign of life
    EXPECT_EQ(st.LinkState(), CRemoteStation::kLinkLost);
    EXPECT_EQ(st.InactiveMSs(), 3000u);
    EXPECT_EQ(st.CountSilentCheck(), 1u);
    bench.Send("raw", J({{"type", 8}, {"hex", "00000000000000"}}));  // events are
    EXPECT_EQ(st.LinkState(), CRemoteStation::kLinkConnected);
    EXPECT_EQ(st.InactiveMSs(), 0u);
    EXPECT_EQ(st.SilentChecks(), 0u);
    std::vector<RaisedEvent> raised = events.Take();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].code, 507u);
    EXPECT_EQ(raised[0].sta, 1u);  // the gateway's station number
    EXPECT_EQ(raised[0].equip, 0u);
    EXPECT_EQ(raised[0].text, "\"\"通讯中断");  // the station has no name here
    EXPECT_EQ(raised[1].code, 506u);
    EXPECT_EQ(raised[1].text, "\"\"通讯恢复");

    // The mute after a download: no silence for 900 s, then measured from its end.
    st.Mute();
    bench.clock.Advance(900000);
    EXPECT_EQ(st.InactiveMSs(), 0u);
    EXPECT_TRUE(st.Muted());
    bench.clock.Advance(1);
    EXPECT_EQ(st.InactiveMSs(), 0u);  // ends now
    EXPECT_FALSE(st.Muted());
    bench.clock.Advance(1500);
    EXPECT_EQ(st.InactiveMSs(), 1500u);
}

TEST(StationState, StartRestartsTheSilenceOfStationsNotLost)
{
    ManualClock clock;
    farstation::CRemoteStationMng mng(1, {}, clock.fn());
    auto lost = mng.GetStation(1, true);
    auto fine = mng.GetStation(2, true);
    lost->SetCommuStatus(CRemoteStation::kLinkLost);
    clock.Advance(7000);
    fine->CountSilentCheck();
    mng.UpdateInterruptedTick();
    EXPECT_EQ(lost->InactiveMSs(), 7000u);
    EXPECT_EQ(fine->InactiveMSs(), 0u);
    EXPECT_EQ(fine->SilentChecks(), 0u);
}

TEST(StationState, AnnouncementsWaitOutTheQuietWindowAfterASynchronisation)
{
    LinkBench bench;
    CRemoteStation& st = *bench.station;
    auto sizes = J({{"equip_count", 1}, {"yc_total", 1}, {"yx_total", 1}, {"counts", Pairs({{1, 1}})}});
    auto identity = J({{"equip_count", 0}, {"cfg_time", 5}});
    st.SetLastCfgSynchrTime(bench.clock.Now());
    bench.clock.Advance(19999);
    bench.Send("sizes", sizes);
    bench.Send("identity", identity);
    EXPECT_FALSE(st.SizesReceived());
    EXPECT_EQ(st.RemoteCfgTime(), 0u);
    bench.clock.Advance(1);
    bench.Send("sizes", sizes);
    bench.Send("identity", identity);
    EXPECT_TRUE(st.SizesReceived());
    EXPECT_TRUE(st.EquipYCCountValid(0));
    EXPECT_TRUE(st.IdentitiesComplete());
    EXPECT_EQ(st.RemoteCfgTime(), 5u);

    st.ClrEquipSynchrInf();  // what a synchronisation forgets
    EXPECT_FALSE(st.SizesReceived());
    EXPECT_FALSE(st.EquipYCCountValid(0));
    EXPECT_FALSE(st.IdentitiesComplete());
}

TEST(StationState, SizeLimitReportedOncePerStation)
{
    EventRecorder events;
    LinkBench bench;
    LogWatch log;
    auto big = J({{"equip_count", 3000}, {"yc_total", 10}, {"yx_total", 5}, {"counts", Pairs({{2, 2}})}});
    bench.Send("sizes", big);
    bench.Send("sizes", big);
    std::vector<RaisedEvent> raised = events.Take();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 27u);
    EXPECT_EQ(raised[0].sta, 1u);
    EXPECT_EQ(raised[0].text, "7远程站设备数3000，遥测数10，遥信数5超出配置限制");
    EXPECT_EQ(log.Count(raised[0].text), 1u);
    EXPECT_TRUE(bench.station->SizesReceived());
    EXPECT_TRUE(bench.station->EquipYCCountValid(0));  // the slice is still taken
    EXPECT_EQ(bench.station->RemoteEquipCount(), 3000u);
}

}  // namespace
}  // namespace farstation_test
