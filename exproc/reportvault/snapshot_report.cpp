// Serving one snapshot task: the templates read from rpt_snapshot_templ (or, while the
// database is away, those the same request read last), their cells filled with the core's
// current values by the rules of the stored report, and each filled report stored in
// rpt_snapshot_rec through the module's holder of kept rows, which keeps it with its own time
// until the database answers. The template id and every stored value are bound parameters.
// Runs on the snapshot thread (or a test's), without the entry lock.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>
#include <json/reader.h>

#include <cmath>

#include "common/db_borrow.h"
#include "common/dbhold_client.h"
#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/module_frame.h"
#include "common/pending_rows.h"
#include "common/row_write.h"
#include "common/string_util.h"
#include "real_time_mng.h"
#include "reportvault_app.h"

namespace reportvault {

namespace {

constexpr char kUnit[] = "reportvault";

std::string SnapshotInsertText(const CDbhold& pool)
{
    return "INSERT INTO " + pool.escapeId("rpt_snapshot_rec") + " (templ_id, tmdate, rec, onduty) VALUES (?, ?, ?, ?)";
}

// Bound: template id, the report's time, the filled report, the person on duty.
const RowStatement kSnapshotRow{"rpt_snapshot_rec", kUnit, "RecSnapShot", SqlCodeLabel::MySQL, &SnapshotInsertText};

bool ParseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

unsigned LocalStation()
{
    CExProcApp* app = getExProcApp();
    return app != nullptr ? app->LocalStaNo() : 0;
}

// The point's numbers when the object holds both as unsigned integers.
bool PointNumbers(const Json::Value& obj, const char* pointKey, unsigned& equip, unsigned& point)
{
    if (!obj.isObject() || !obj["equip_no"].isUInt() || !obj[pointKey].isUInt())
        return false;
    equip = obj["equip_no"].asUInt();
    point = obj[pointKey].asUInt();
    return true;
}

}  // namespace

std::string YCValueText(double v, double p)
{
    double shown = 0;
    if (p >= 1) {
        shown = std::round(v / p) * p;
    } else if (p > 0) {
        // Decimals are counted on the magnitude: a negative fraction would never exceed q.
        double x = std::fabs(v);
        double q = p;
        int decimals = 0;
        while (x - std::trunc(x) > q && decimals <= 4) {
            x *= 10;
            q *= 10;
            ++decimals;
        }
        return string_format("%.*f", decimals, v);
    } else {
        shown = std::trunc(v);
    }
    // + 0.0 turns a negative zero (-0.3 rounded) into 0, so no "-0" is stored.
    return string_format("%.0f", shown + 0.0);
}

void CRealTimeMng::DoSnapShot(const CTime& now)
{
    // Reports kept while the database was away go before a new one; paced by their holder.
    if (CPendingRows* rows = getPendingRows())
        rows->Retry();
    std::unique_ptr<CTaskItem> task = PopTask();
    if (task == nullptr || task->GetCmd() != CMD_SNAPSHOT || task->GetParm().empty())
        return;
    const CTime time = now - CTimeSpan(now.GetSecond());
    int templId = 0;
    std::string person;
    Json::Value parm;
    if (ParseJson(task->GetParm(), parm) && parm.isObject()) {
        if (parm["templ_id"].isInt())
            templId = parm["templ_id"].asInt();
        if (parm["watchman"].isString())
            person = parm["watchman"].asString();
    }
    SnapTemplates(templId, time, person);
}

CRealTimeMng::TemplateRead CRealTimeMng::ReadTemplates(int templId, std::vector<TemplateRow>& rows) const
{
    CExProcApp* app = getExProcApp();
    // Read in full and handed back before the core is asked for values.
    CBorrowedConnection conn(app != nullptr ? app->getDbHold() : nullptr, CExProcApp::kConnectTimeoutMs);
    if (conn.get() == nullptr)
        return TemplateRead::Away;
    try {
        std::string query = "SELECT templ_id,templ_name," + app->escapeId("template") + " FROM rpt_snapshot_templ";
        if (templId > 0)
            query += " WHERE templ_id=?";
        query += " ORDER BY templ_id";
        std::unique_ptr<sql::PreparedStatement> st(conn.get()->prepareStatement(query));
        if (templId > 0)
            st->setInt(1, templId);
        std::unique_ptr<sql::ResultSet> rs(st->executeQuery());
        while (rs->next())
            rows.push_back({rs->getUInt(1), rs->getString(3)});
        return TemplateRead::Read;
    } catch (const sql::SQLException& e) {
        printSqlError(kUnit, "DoSnapShot", __LINE__, e);
        return ServerAtFault(*conn.get(), e) ? TemplateRead::Away : TemplateRead::Failed;
    }
}

void CRealTimeMng::SnapTemplates(int templId, const CTime& time, const std::string& person)
{
    const int request = templId > 0 ? templId : 0;
    std::vector<TemplateRow> rows;
    switch (ReadTemplates(templId, rows)) {
    case TemplateRead::Read:
        m_lastTemplates[request] = rows;
        break;
    case TemplateRead::Failed:
        return;
    case TemplateRead::Away: {
        // A report due while the database is away is made from the templates this request
        // read last, with the values of now; its row waits with the holder of kept rows.
        const auto last = m_lastTemplates.find(request);
        if (last == m_lastTemplates.end()) {
            log_warn("the snapshot report due at %s (templ_id %d, 0: all) is not made: the database is away and "
                     "its templates were not read since the processor's last start or reload",
                     time.Format("%Y-%m-%d %H:%M:%S").c_str(), request);
            return;
        }
        rows = last->second;
        break;
    }
    }
    for (const TemplateRow& row : rows) {
        Json::Value templ;
        if (row.text.empty() || !ParseJson(row.text, templ) || !templ.isArray())
            continue;
        const Json::Value report = FillTemplate(templ);
        if (!report.isNull())
            RecSnapShot(row.id, time, person, WriteCompactJson(report));
    }
}

Json::Value CRealTimeMng::FillTemplate(const Json::Value& templ) const
{
    Json::Value report;
    if (!templ.isArray())
        return report;
    for (const Json::Value& row : templ) {
        if (!row.isArray())
            continue;
        Json::Value built;
        for (const Json::Value& cell : row) {
            Json::Value filled = FillCell(cell);
            if (!filled.isNull())
                built.append(std::move(filled));
        }
        if (!built.isNull())
            report.append(std::move(built));
    }
    return report;
}

Json::Value CRealTimeMng::FillCell(const Json::Value& cell) const
{
    if (!cell.isObject() || !cell["content"].isObject())
        return cell;  // kept as it is (a null cell is dropped by the caller)
    Json::Value filled;
    if (!cell["cell"].isNull())
        filled["cell"] = cell["cell"];
    if (!cell["decimal"].isNull())
        filled["decimal"] = cell["decimal"];
    Json::Value content = FillContent(cell["content"]);
    if (!content.isNull())
        filled["content"] = std::move(content);
    return filled;
}

Json::Value CRealTimeMng::FillContent(const Json::Value& content) const
{
    const unsigned sta = LocalStation();
    Json::Value out;
    unsigned equip = 0;
    unsigned point = 0;
    if (content.isMember("equip")) {
        const Json::Value& eq = content["equip"];
        if (!eq.isObject() || !eq["equip_no"].isUInt() || exproc::fpUpGetEquipStatus == nullptr)
            return out;
        out["equip"] = eq;
        out["value"] = exproc::fpUpGetEquipStatus(sta, eq["equip_no"].asUInt()) & 0xFFu;
        return out;
    }
    if (content.isMember("yc")) {
        if (!PointNumbers(content["yc"], "yc_no", equip, point) || exproc::fpUpGetYCValue == nullptr)
            return out;
        float value = 0;
        const int status = exproc::fpUpGetYCValue(sta, equip, point, value);
        std::string text;
        if ((status & 0x300) == 0 && StringfyYCValue(equip, point, value, text))
            out["value"] = text;
        return out;
    }
    if (content.isMember("yx")) {
        if (!PointNumbers(content["yx"], "yx_no", equip, point) || exproc::fpUpGetYXStatus == nullptr)
            return out;
        int state = 0;
        const int status = exproc::fpUpGetYXStatus(sta, equip, point, state);
        std::string text;
        if ((status & 0x300) == 0 && GetYXStateExpr(equip, point, state, text)) {
            Json::Value yx = content["yx"];
            yx[state != 0 ? "on" : "off"] = text;
            out["yx"] = std::move(yx);
            out["value"] = state != 0 ? 1 : 0;
        } else {
            CExProcApp* app = getExProcApp();
            const int id = (status & 0x700) != 0 ? kMsgAbnormal : kMsgNormal;
            out["value"] = app != nullptr ? app->LoadString(id) : std::string();
        }
        return out;
    }
    return content;
}

bool CRealTimeMng::RecSnapShot(unsigned templId, const CTime& time, const std::string& person, const std::string& rec)
{
    if (rec.empty())
        return false;
    CPendingRows* rows = getPendingRows();
    if (rows == nullptr)
        return false;
    PendingRow row{&kSnapshotRow, {int64_t{templId}, time.Format("%Y-%m-%d %H:%M:%S"), rec, person}};
    return rows->Write(std::move(row));
}

}  // namespace reportvault
