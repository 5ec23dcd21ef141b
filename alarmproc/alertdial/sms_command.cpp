// The SMS command service of the GSM modem driver (CAlarmDrv, alarm_drv.h): what is done with
// each received SMS. Relay answers and requests (the list is msg_proxy.h), value queries,
// commands and composite requests for administrators of the duty roster, the balance answer
// (recharge_mng.h) and the forwarding of system SMS; the value look-ups themselves are
// sms_value_query.cpp, the request language sms_request.h.
// Runs on the alarm thread only. Database work borrows a pool connection per step and hands it
// back before the core is called.
#include <cppconn/connection.h>
#include <cppconn/exception.h>
#include <cppconn/prepared_statement.h>
#include <cppconn/resultset.h>

#include <optional>
#include <vector>

#include "alarm_drv.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"
#include "common/db_borrow.h"
#include "core_functions.h"
#include "msg_proxy.h"
#include "recharge_mng.h"
#include "sms_request.h"

namespace alertdial {

namespace {

constexpr int kConnTimeoutMs = 8000;
constexpr char kCommandsByName[] =
    "SELECT sta_n,equip_no,set_no,set_nm,main_instruction,minor_instruction,value FROM setparm WHERE set_nm=? "
    "ORDER BY sta_n,equip_no,set_no";
constexpr unsigned kCommandLine = 1;  // smsreqcont.reqtp of a command; any other is a query

struct CommandRow {
    unsigned sta = 0;
    unsigned equip = 0;
    std::string main;
    std::string minor;
    std::string value;
};

struct RequestLine {
    std::string task;
    std::string value;
    unsigned reqtp = 0;
};

}  // namespace

bool CAlarmDrv::ProcReceivedMsg(const std::string& sender, const std::string& text)
{
    const std::string normal = NormaliseSmsText(text);
    // An answer of a number asked through the relay goes back to each requester, and that is all.
    const std::vector<std::string> requesters = m_proxy->RequestersOf(sender);
    if (!requesters.empty()) {
        for (const std::string& requester : requesters)
            OutMsg(requester, normal);
        return true;
    }
    const bool consumed = sender.size() > 4 && !normal.empty() && ServeRequest(sender, text, normal);

    if (m_recharge && m_recharge->awaitingAnswer() &&
        m_recharge->isWaitingMsg(sender, text, [this](const std::string& warning) {
            Manager().TransmitSysSMS(warning);
            return true;
        }))
        return true;

    // A forwarded system SMS is handed on but not answered: unless a request step took it, it
    // is still false here, so the modem driver keeps it as a dump.
    if (App().BeSysSMSSrc(sender) && App().BeSysSMSForward(text)) {
        const std::string forwarded = App().Format(kMsgForwarded, sender.c_str(), text.c_str());
        ReportSms(forwarded);
        Manager().TransmitSysSMS(forwarded);
    } else if (!consumed) {
        // Only an SMS that nothing took is reported as discarded.
        ReportSms(text.empty() ? App().Format(kMsgNoContent, sender.c_str())
                               : App().Format(kMsgDiscarded, sender.c_str(), text.c_str()));
    }
    return consumed;
}

bool CAlarmDrv::ServeRequest(const std::string& sender, const std::string& text, const std::string& normal)
{
    // Only administrators of the roster are served. Anybody else's command is refused with a
    // reply (SetParm); their relay requests, queries and composite requests are left to the
    // balance and system-SMS checks.
    const bool admin = Manager().AdminWithTheMobile(sender).has_value();
    std::string target;
    std::string content;
    if (CMsgProxy::IsProxyCommand(normal, target, content)) {
        if (!admin)
            return false;
        OutSMSMsg_TEXT(target, RelayBody(content));
        m_proxy->Add(target, sender, Clock().Steady());  // whether or not it went out
        return true;
    }
    const SmsRequest request = ParseSmsRequest(normal, App().LoadString(kMsgSystemStatus));
    switch (request.kind) {
    case SmsRequest::kQuery:
        return admin && AnswerQuery(sender, text, request.name);
    case SmsRequest::kCommand:
        SetParm(sender, text, request.name, request.value);
        return true;
    case SmsRequest::kComposite:
        return admin && AnswerComposite(sender, text, normal);
    }
    return false;
}

bool CAlarmDrv::AnswerQuery(const std::string& sender, const std::string& text, const std::string& name)
{
    std::string value;
    if (GetValue(name, value) == 1) {
        const bool sent = OutMsg(sender, name + "=" + value) != 0;
        ReportSms(App().Format(sent ? kMsgAnswered : kMsgAnswerFailed, sender.c_str(), name.c_str(), value.c_str()));
    } else {
        ReportSms(App().Format(kMsgUnknownFrom, sender.c_str(), text.c_str()));
        OutMsg(sender, App().Format(kMsgUnknownName, name.c_str()));
    }
    return true;
}

bool CAlarmDrv::AnswerComposite(const std::string& sender, const std::string& text, const std::string& normal)
{
    std::string reply;
    if (GetComplexReq(sender, normal, reply) == 0)  // no request table: the text as a command name
        return SetParm(sender, text, normal, "") != 0;
    if (reply.empty())
        return false;  // no such request
    const bool sent = OutMsg(sender, reply) != 0;
    ReportSms(App().Format(sent ? kMsgRequestAnswered : kMsgRequestFailed, sender.c_str(), normal.c_str(),
                           reply.c_str()));
    return true;
}

int CAlarmDrv::GetComplexReq(const std::string& sender, const std::string& request, std::string& reply)
{
    reply.clear();
    std::vector<RequestLine> lines;
    {
        CBorrowedConnection conn(App().getDbHold(), kConnTimeoutMs);
        if (conn.get() == nullptr)
            return 1;
        try {
            CDbhold* pool = conn.hold();
            const std::string sql = "SELECT " + pool->escapeId("task") + "," + pool->escapeId("value") +
                                    ",reqtp,reqname FROM smsreqcont,smsreqlist WHERE smsreqcont.reqid = "
                                    "smsreqlist.reqid And reqname=? ORDER BY smsreqcont.reqid";
            std::unique_ptr<sql::PreparedStatement> stmt(conn.get()->prepareStatement(sql));
            stmt->setString(1, request);
            std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
            while (rs->next())
                lines.push_back({rs->getString(1), rs->getString(2), rs->getUInt(3)});
        } catch (const sql::SQLException& e) {
            printSqlError("alarmeng", "GetComplexReq", __LINE__, e);
            return 0;
        }
    }
    // The lines are carried out with the connection handed back: each borrows its own.
    for (const RequestLine& line : lines) {
        if (line.reqtp == kCommandLine) {
            SetParm(sender, request, line.task, line.value);
            if (!reply.empty())
                reply += "; ";
            if (!line.task.empty())
                reply += line.value.empty() ? line.task
                                            : App().Format(kMsgExecuted, line.task.c_str(), line.value.c_str());
        } else if (!line.task.empty()) {
            if (!reply.empty())
                reply += "; ";
            std::string value;
            if (GetValue(line.task, value) == 1)
                reply += line.task + "=" + value;
            else if (!value.empty())
                reply += line.task + ":" + value;
            else
                reply += App().Format(kMsgInvalidTask, line.task.c_str());
        }
    }
    return 1;
}

int CAlarmDrv::SetParm(const std::string& sender, const std::string& text, const std::string& name,
                       const std::string& value)
{
    if (fpSetParam == nullptr)
        return 0;
    const std::optional<CAdminItem> admin = Manager().AdminWithTheMobile(sender);
    if (!admin) {
        ReportSms(App().Format(kMsgNoRight, sender.c_str(), text.c_str()));
        OutMsg(sender, App().Format(kMsgCommandRefused, text.c_str()));
        return 0;
    }
    std::vector<CommandRow> rows;
    bool resultSet = true;
    {
        CBorrowedConnection conn(App().getDbHold(), kConnTimeoutMs);
        if (conn.get() != nullptr) {
            try {
                std::unique_ptr<sql::PreparedStatement> stmt(conn.get()->prepareStatement(kCommandsByName));
                stmt->setString(1, name);
                std::unique_ptr<sql::ResultSet> rs(stmt->executeQuery());
                resultSet = rs != nullptr;
                while (rs && rs->next())
                    rows.push_back({rs->getUInt("sta_n"), rs->getUInt("equip_no"), rs->getString("main_instruction"),
                                    rs->getString("minor_instruction"), rs->getString("value")});
            } catch (const sql::SQLException& e) {
                printSqlError("alarmeng", "SetParm", __LINE__, e);
                rows.clear();  // answered as not executed
            }
        }
    }
    // The core checks the administrator's write right and executes or queues each command.
    int result = 0;
    for (const CommandRow& row : rows) {
        const std::string& given = value.empty() ? row.value : value;
        if (fpSetParam(admin->administrator.c_str(), row.sta, row.equip, row.main.c_str(), row.minor.c_str(),
                       given.c_str()) != 0)
            result = 1;
    }
    const AlarmMsg answer = result != 0 ? kMsgCommandDone : (resultSet ? kMsgCommandRefused : kMsgCommandInvalid);
    OutMsg(sender, App().Format(answer, text.c_str()));
    return result;
}

std::string CAlarmDrv::AdminNameWithTheMobile(const std::string& mobile) const
{
    return Manager().AdminNameWithTheMobile(mobile);
}

// ---- the relay's expiry and the balance watch, for the alarm thread ---------------------------

void CAlarmDrv::ClrElapsedSubscribe()
{
    m_proxy->Expire(Clock().Steady());
}

bool CAlarmDrv::recharge_isTimeQuery()
{
    return m_recharge && m_recharge->isTimeQuery();
}

bool CAlarmDrv::recharge_query(const Sender& send)
{
    return m_recharge && m_recharge->query(send);
}

void CAlarmDrv::sentCount()
{
    if (m_recharge)
        m_recharge->countSent();
}

}  // namespace alertdial
