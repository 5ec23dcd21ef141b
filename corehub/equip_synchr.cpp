// The equipment's history dialogues with its driver, all through the driver host's Talk: the
// synchronisation grade ("GetCfgSynchr", asked once), the events of a repaired time window
// ("GetEquipEvent", stored unless already present) and the channel of the recorder's curve
// requests ("GetCurRec", composed by syn_cur_rec.cpp).
// Replies arrive on driver threads, at any later time, perhaps after the equipment was
// reloaded or removed: they carry the station and equipment number, never the object, and
// look the equipment up again.
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/json.h>

#include <memory>
#include <mutex>

#include "common/event_item.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "corehub/core_app.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/event_dump.h"
#include "corehub/pooled_connection.h"

namespace {

constexpr const char* kUnit = "corehub/equip";
constexpr int kConnectMs = 8000;
constexpr int kDuplicateWindowSeconds = 20;

bool ParseJson(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

// Stores one received event of equipment (sta, no) unless the look-up finds the same point,
// kind and text within 20 s; only when the equipment's alarm scheme stores events. 0 after a
// database error, else 1.
int IncorporateEvent(uint32_t sta, uint32_t no, uint32_t scheme, uint32_t point, const std::string& kind,
                     const std::string& text, const CTime& time, unsigned level, sql::PreparedStatement* lookup)
{
    if (lookup == nullptr)
        return 1;
    bool found = false;
    try {
        lookup->setUInt(1, sta);
        lookup->setUInt(2, no);
        lookup->setUInt(3, point);
        lookup->setString(4, kind);
        lookup->setString(5, TimeToStr(time - CTimeSpan(kDuplicateWindowSeconds)));
        lookup->setString(6, TimeToStr(time + CTimeSpan(kDuplicateWindowSeconds)));
        lookup->setString(7, text);
        std::unique_ptr<sql::ResultSet> rows(lookup->executeQuery());
        found = rows->next();
    } catch (const sql::SQLException& ex) {
        printSqlError(kUnit, "IncorporateSynchredEvent", __LINE__, ex);
        return 0;
    }
    if (!found && (scheme & 2) != 0) {
        if (CEventDump* store = GetEventDump())
            store->AddYcYxEvent(kind, sta, no, point, static_cast<uint8_t>(level), text, &time);
    }
    return 1;
}

// Stores the events of a "GetEquipEvent" reply for equipment (sta, no).
void IncorporateEventList(uint32_t sta, uint32_t no, const std::string& reply)
{
    if (reply.empty())
        return;
    Json::Value root;
    if (!ParseJson(reply, root) || !root.isObject()) {
        log_warn("Received EventList package with error format in %s on line %d", "operator()", 913);
        return;
    }
    const Json::Value& list = root["EventList"];
    if (!list.isArray() || list.empty())
        return;
    // The equipment's alarm scheme decides; the look-ups need only its numbers, so no lock is
    // held while the database answers.
    bool known = false;
    uint32_t scheme = 0;
    forEquip(sta, no, [&](CEquip* e) {
        if (e != nullptr) {
            known = true;
            scheme = e->Alarm_scheme();
        }
    });
    if (!known)
        return;  // removed meanwhile
    PooledConnection conn(kConnectMs);
    if (!conn)
        return;
    try {
        const CDbhold* pool = conn.pool();
        // Kind and text come from the station: bound, never pasted into the text.
        std::unique_ptr<sql::PreparedStatement> lookup(conn->prepareStatement(string_format(
            "SELECT sta_n,equip_no FROM ycyxevt WHERE sta_n=? And equip_no=? And ycyx_no=? And "
            "ycyx_type=? And %s>=? And %s<=? And %s=?",
            pool->escapeId("time").c_str(), pool->escapeId("time").c_str(), pool->escapeId("event").c_str())));
        for (const Json::Value& item : list) {
            if (!item.isObject() || item.empty())
                continue;
            const Json::Value& type = item["ycyx_type"];
            const Json::Value& text = item["event"];
            const Json::Value& time = item["time"];
            const std::string kind = type.isString() ? type.asString() : "";
            const std::string event = text.isString() ? text.asString() : "";
            const std::string when = time.isString() ? time.asString() : "";
            if (!item["ycyx_no"].isUInt() || !item["lvl_level"].isUInt() || kind.empty() || event.empty() ||
                when.empty())
                continue;
            IncorporateEvent(sta, no, scheme, item["ycyx_no"].asUInt(), kind, event, CTimeFromStr(when),
                             item["lvl_level"].asUInt(), lookup.get());
        }
    } catch (const sql::SQLException& ex) {
        printSqlError(kUnit, "operator()", 897, ex);
    }
}

}  // namespace

void CEquip::asynCheckSynchrGrade()
{
    // Asked once per equipment, ever (a reload keeps the flag), also without a driver.
    if (m_gradeAsked.exchange(1) != 0)
        return;
    m_gradeStrong.store(0);
    std::string request;
    try {
        Json::Value root;
        root["CmdBody"]["Command"] = "GetCfgSynchr";
        request = WriteCompactJson(root);
    } catch (const std::exception& ex) {
        log_warn("ERR: exception in %s on line %d", "asynCheckSynchrGrade", 979);
        log_warn("ERR: %s", ex.what());
    }
    CDrvIf* drv = GetDrvIf();
    if (request.empty() || drv == nullptr)
        return;
    const uint32_t sta = m_sta, no = m_no;
    drv->Talk(m_no, request,
              [sta, no](const std::string& reply) {
                  Json::Value root;
                  if (!ParseJson(reply, root) || !root.isObject())
                      return;
                  const Json::Value& cfg = root["CfgSynchr"];
                  if (!cfg.isObject() || !cfg["SynchrGrade"].isString())
                      return;
                  const bool strong = iequals(cfg["SynchrGrade"].asString(), "STRONG");
                  forEquip(sta, no, [strong](CEquip* e) {
                      if (e == nullptr)
                          return;
                      e->m_synchrible.store(1);
                      if (strong)
                          e->m_gradeStrong.store(1);
                  });
              },
              kel::TalkFail());
}

int CEquip::SynchredEvent(const CTime& from, const CTime& to)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_syncLock);
        if (m_lastEvtSync != nullptr && from <= *m_lastEvtSync)
            return 1;  // that window was asked already
        if (m_lastEvtSync == nullptr)
            m_lastEvtSync = new CTime(from);
        else
            *m_lastEvtSync = from;
    }
    std::string request;
    try {
        const std::string format = getCoreHubApp()->LoadString(103);
        Json::Value root;
        Json::Value& body = root["CmdBody"];
        body["Command"] = "GetEquipEvent";
        body["DateFrom"] = from.Format(format);
        body["DateTo"] = to.Format(format);
        request = WriteCompactJson(root);
    } catch (const std::exception& ex) {
        log_warn("ERR: exception in %s on line %d", "SynchredEvent", 841);
        log_warn("ERR: %s", ex.what());
    }
    CDrvIf* drv = GetDrvIf();
    if (request.empty() || drv == nullptr)
        return 0;
    const uint32_t sta = m_sta, no = m_no;
    drv->Talk(m_no, request, [sta, no](const std::string& reply) { IncorporateEventList(sta, no, reply); },
              kel::TalkFail());
    return 1;
}

int CEquip::IncorporateSynchredEvent(uint32_t point, const std::string& kind, const std::string& text,
                                     const CTime& time, unsigned level, sql::PreparedStatement* lookup)
{
    return IncorporateEvent(m_sta, m_no, m_alarmScheme, point, kind, text, time, level, lookup);
}

bool CEquip::DownGetCurRec(const std::string& request, kel::TalkReply reply, kel::TalkFail fail)
{
    CDrvIf* drv = GetDrvIf();
    if (request.empty() || drv == nullptr)
        return false;
    return drv->Talk(m_no, request, std::move(reply), std::move(fail)) == 0;
}
