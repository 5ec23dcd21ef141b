// CRealTimeMng: the snapshot processor between Initialize and ReleaseAll: its own model of the
// equipment and points (common/exproc_point_model.h), the queue of snapshot tasks and the
// snapshot thread that serves one task per 100 ms pass. How a template is filled and stored
// is in snapshot_report.cpp. The queue (CSnapshotTasks) belongs to the application object,
// which hands it to every manager it makes: a manager replaced (a "RELOAD", the load once the
// database answers after a wait) leaves the tasks it did not serve to the next one.
// Threads: the frame calls the lifecycle under its entry lock; SetParm pushes tasks under the
// queue lock, the snapshot thread pops them. The thread reads the model and calls the core
// without the entry lock; everything that frees the model first stops and joins it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "common/exproc_app.h"
#include "common/exproc_point_model.h"
#include "common/thread_sync.h"
#include "common/time_value.h"

namespace reportvault {

class CSnapshotTasks;

class CRealTimeMng : public CExProcManager {
public:
    static constexpr const char* CMD_SNAPSHOT = "SNAPSHOT";
    static constexpr long kPassMs = 100;

    class CTaskItem {
    public:
        static std::unique_ptr<CTaskItem> Create(const std::string& cmd, const std::string& parm);
        const std::string& GetCmd() const { return m_cmd; }
        const std::string& GetParm() const { return m_parm; }

    private:
        std::string m_cmd;
        std::string m_parm;
    };

    // tasks: the queue shared with the managers before and after this one (a queue of its own
    // when none is given).
    explicit CRealTimeMng(std::shared_ptr<CSnapshotTasks> tasks = nullptr);
    // ReleaseAll; the queued tasks stay in the queue for the next manager.
    ~CRealTimeMng() override;

    // The model loaded from equip, ycp and yxp: 0, or -1 without a pool client or connection,
    // when the equipment query fails or an equipment's points cannot be read.
    int Initialize(unsigned sta, CMsgRtn* rtn) override;
    // Stops a running thread, clears the stop signal and starts the snapshot thread.
    void Start(CMsgRtn* rtn) override;
    void Stop() override;
    bool Started() const override;
    // Stop, then the model is freed (queued tasks stay).
    void ReleaseAll() override;
    // Run-time equipment changes ("EQUIPCONF") change nothing here: 0.
    int EquipConf(const std::string&, const std::string&, CMsgRtn*) override { return 0; }

    // Queues ("SNAPSHOT", parm); also while the thread does not run.
    void AddSnapShotTask(const std::string& parm);
    void PushTask(std::unique_ptr<CTaskItem> task);
    std::unique_ptr<CTaskItem> PopTask();
    size_t QueuedTasks();

    // The reports kept while the database was away (when their holder's try is due), then at
    // most one task: the first one popped, served at now (its seconds are dropped).
    void DoSnapShot(const CTime& now);

    // The equipment of the processor's station with that number, and its points; none when
    // absent. The model may hold several stations; the core is asked for uGlbStaNo's.
    const exproc::CEquip* GetEquip(unsigned n) const;
    const exproc::CYCRcord* GetYC(const exproc::CEquip* e, unsigned n) const;
    const exproc::CYXRcord* GetYX(const exproc::CEquip* e, unsigned n) const;
    // The value's text by the point's precision; false when the point is not in the model.
    bool StringfyYCValue(unsigned e, unsigned n, float value, std::string& text) const;
    // The state's text (evt_01 or evt_10); false when the point is not in the model.
    bool GetYXStateExpr(unsigned e, unsigned n, int state, std::string& text) const;

    // Fills a template (a JSON array of rows of cells) with the core's current values; a null
    // value when nothing is left to store.
    Json::Value FillTemplate(const Json::Value& templ) const;
    // One row of rpt_snapshot_rec; true when it was stored at once. Nothing for an empty rec.
    // A row the database cannot take now is kept by the module's holder of rows
    // (common/pending_rows.h) and stored once it answers.
    static bool RecSnapShot(unsigned templId, const CTime& time, const std::string& person,
                            const std::string& rec);

private:
    struct TemplateRow {
        unsigned id = 0;
        std::string text;
    };
    enum class TemplateRead { Read, Away, Failed };
    // The rows of rpt_snapshot_templ asked for (id above 0: that one; else all): Read; Away
    // without a connection or when the server failed; Failed when the query failed.
    TemplateRead ReadTemplates(int templId, std::vector<TemplateRow>& rows) const;
    static unsigned RealTThreadProc(void* sync);
    Json::Value FillCell(const Json::Value& cell) const;
    Json::Value FillContent(const Json::Value& content) const;
    // The rows of rpt_snapshot_templ asked for (id above 0: that one; else all), each filled
    // and stored with the time and person. While the database is away the templates this
    // request read last are used; without any the report is not made (a warning says so).
    void SnapTemplates(int templId, const CTime& time, const std::string& person);

    std::vector<std::unique_ptr<exproc::CEquip>> m_equips;
    // The templates each request (a templ_id, 0 for all) read last; snapshot thread only.
    std::map<int, std::vector<TemplateRow>> m_lastTemplates;
    std::shared_ptr<CSnapshotTasks> m_tasks;
    std::thread* m_thread = nullptr;
    CThreadSync<CRealTimeMng> m_stop{this};
};

// The snapshot tasks not served yet, first in, first out; any thread.
class CSnapshotTasks {
public:
    void Push(std::unique_ptr<CRealTimeMng::CTaskItem> task);
    // The first task, or none.
    std::unique_ptr<CRealTimeMng::CTaskItem> Pop();
    size_t Size();

private:
    std::mutex m_lock;
    std::deque<std::unique_ptr<CRealTimeMng::CTaskItem>> m_tasks;
};

// The text of value v at precision p: p of 1 or more, the nearest multiple of p as an integer
// (12.34 at 10: "10"; -12.34 at 1: "-12"); 0 < p < 1, as many decimals (at most 5) as the
// fraction of |v| needs at that precision (-12.34 at 0.1: "-12.3"); p of 0 or less, v
// truncated toward zero.
std::string YCValueText(double v, double p);

}  // namespace reportvault
