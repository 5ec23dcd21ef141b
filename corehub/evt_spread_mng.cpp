// The event-spreading manager: loading the cases, holding offered events, the 800 ms cycle.
// The real seams (equipment model, clock, router) are bound in evt_spread_seams.cpp.
#include "corehub/evt_spread_mng.h"

#include <cppconn/resultset.h>
#include <cppconn/statement.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/module_frame.h"
#include "corehub/catalogue.h"
#include "corehub/evt_spread_case.h"
#include "corehub/pooled_connection.h"

// The seams are only read after this, from the raising threads and from the spreading thread.
CEvtSpreadMng::CEvtSpreadMng(SpreadSeams seams) : m_seams(std::move(seams)) {}

CEvtSpreadMng::~CEvtSpreadMng()
{
    // The thread must stop before anything is deleted, or it could evaluate a case or pulse an
    // item being destroyed.
    Stop();
    // Cases go before items because each case holds raw pointers to its outcome items.
    m_cases.clear();
    // Each item passes on what it still holds as it goes.
    m_yxs.Clear();
    m_ycs.Clear();
    m_equips.Clear();
}

int CEvtSpreadMng::Initialize()
{
    int result = 1;
    // Without a connection the table is skipped and the result stays 1.
    PooledConnection conn(8000);
    if (conn) {
        try {
            std::unique_ptr<sql::Statement> stmt(conn->createStatement());
            std::unique_ptr<sql::ResultSet> rows(stmt->executeQuery(
                "SELECT case_id,case_nm,case_cause,case_outcome FROM evt_spread ORDER BY case_id"));
            while (rows->next()) {
                // A case that Init rejects is skipped without a message.
                AddCase(static_cast<uint32_t>(rows->getUInt("case_id")), rows->getString("case_nm"),
                        rows->getString("case_cause"), rows->getString("case_outcome"));
            }
            // Logged once, after the last row.
            log_info("%s", loadString(184).c_str());
        } catch (const sql::SQLException& e) {
            printSqlError("evtspread", "Initialize", __LINE__, e, SqlCodeLabel::MySQL);
            log_error("%s", loadString(182).c_str());
            if (e.getErrorCode() != 0)
                conn.Discard();
            // Cases read before the error stay loaded and run.
            result = 0;
        }
    }
    // Runs on every path, so the thread pulses even with no cases loaded.
    Start();
    return result;
}

bool CEvtSpreadMng::AddCase(uint32_t caseId, const std::string& name, const std::string& cause,
                            const std::string& outcome)
{
    auto item = std::make_unique<CEvtSpreadItem>(this);
    // On 0 the unique_ptr deletes the case here; no outcome item was made for it.
    if (item->Init(caseId, name, cause, outcome) == 0)
        return false;
    m_cases.push_back(std::move(item));
    return true;
}

int CEvtSpreadMng::AddEvent(const CMonitorPoint* point, const CEventItem* event)
{
    if (point == nullptr || event == nullptr)
        return 0;
    const uint32_t sta = point->StaNo();
    const uint32_t equip = point->EquipNo();
    CEvtSpreadBase* holder = nullptr;
    // A YC or YX point prefers its own item. Failing that, it goes to its equipment's item, but
    // only when an S term covers it. An equipment point needs an E term.
    if (point->BeTypeYC() || point->BeTypeYX()) {
        if (point->BeTypeYC())
            holder = m_ycs.GetYC(sta, equip, point->YCYX_No());
        else
            holder = m_yxs.GetYX(sta, equip, point->YCYX_No());
        if (holder == nullptr) {
            // S term: the equipment's points that have no item of their own
            CEquipEvtItem* item = m_equips.GetEquip(sta, equip);
            if (item != nullptr && item->IncludeInnerFault())
                holder = item;
        }
    } else if (point->BeTypeEquip()) {
        CEquipEvtItem* item = m_equips.GetEquip(sta, equip);
        if (item != nullptr && item->IncludeNoResponse())
            holder = item;
    }
    if (holder == nullptr)
        return 0;
    // The item keeps a copy stamped with the current time; it is passed on after the hold time
    // unless a holding cause drops it.
    holder->AddEventItem(point, *event);
    return 1;
}

CEvtSpreadBase* CEvtSpreadMng::AddEvtItem(char letter, uint32_t a, uint32_t b, uint32_t c)
{
    // Letters are accepted in either case. E and S share one item per station and equipment, whose
    // types are combined when it already exists; c is ignored for both.
    switch (letter) {
    case 'E':
    case 'e':
        return m_equips.AddEquip(this, a, b, CEquipEvtItem::kNoResponse);
    case 'S':
    case 's':
        return m_equips.AddEquip(this, a, b, CEquipEvtItem::kInnerFault);
    case 'C':
    case 'c':
        return m_ycs.AddYC(this, a, b, c);
    case 'X':
    case 'x':
        return m_yxs.AddYX(this, a, b, c);
    default:
        return nullptr;
    }
}

int CEvtSpreadMng::Start()
{
    StartWorkerThread(m_thread, m_sync, &CEvtSpreadMng::EvtSpreadMngThread);
    return 1;
}

int CEvtSpreadMng::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

void CEvtSpreadMng::Cycle()
{
    // Cases run first, so every mark of this cycle is set before any item syncs its state.
    LoopExec();
    Pulse();
}

void CEvtSpreadMng::LoopExec()
{
    for (auto& item : m_cases)
        item->Proc();
}

void CEvtSpreadMng::Pulse()
{
    // Runs in creation order, because each item registers itself in its constructor.
    for (CEvtSpreadBase* item : m_registry)
        item->SynState();
}

unsigned CEvtSpreadMng::EvtSpreadMngThread(void* arg)
{
    auto* sync = static_cast<CThreadSync<CEvtSpreadMng>*>(arg);
    if (sync == nullptr)
        return 0;
    CEvtSpreadMng* self = sync->instance();
    trace("CEvtSpreadMng::EvtSpreadMngThread, thread=%u", static_cast<unsigned>(gettid()));
    // Each wait of cycleMs that ends without the stop signal runs one cycle; the stop signal ends
    // the loop.
    while (!sync->waitSignal(self->m_seams.cycleMs))
        self->Cycle();
    return 0;
}

void CEvtSpreadMng::Register(CEvtSpreadBase* item)
{
    m_registry.push_back(item);
}

void CEvtSpreadMng::Unregister(CEvtSpreadBase* item)
{
    // Erase-remove takes out every copy of the pointer, so a destroyed item is never pulsed again.
    m_registry.erase(std::remove(m_registry.begin(), m_registry.end(), item), m_registry.end());
}
