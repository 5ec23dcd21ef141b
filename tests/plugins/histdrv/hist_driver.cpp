// A driver that keeps history, for the core's history-synchronisation tests: it declares the
// curve and event capabilities and answers the JSON requests that come through Talk, on a
// thread of its own as a real station driver does. How it answers curve requests
// ("GetCurRec") is set through SetParm (main instruction, value):
//   "MODE"    "answer"   every requested curve, one point PERIOD s apart from second 2 on
//                        (each point 2 s after a slot), value = YC number * 100000 + second
//             "late"     the same, held back until "RELEASE"
//             "inline"   the same, given inside the Talk call that brings the request
//             "badsize"  one more "time" than "value" in every curve
//             "unasked"  curves of other YC numbers and days, seconds beyond the day, a second
//                        given twice, and nothing that was asked for
//             "twice"    every requested curve twice, the second copy with other values
//             "silent"   no answer at all
//             "fail"     the failure callback
//             "latefail" the same, held back until "RELEASE"
//             "text"     the text set by "TEXT", as it stands
//             "refuse"   Talk refuses the request (returns non-zero)
//   "PERIOD" / "UNTIL"   spacing and last second of the generated points (600, 86399)
//   "TEXT"    text       the answer of mode "text"
//   "LOG"     path       every request text is appended to that file, one a line
//   "GRADE"   text       the "GetCfgSynchr" answer's SynchrGrade ("" answers "{}")
//   "EVENTS"  JSON text  the whole answer to "GetEquipEvent"
//   "RELEASE"            sends the held answers;  "JOIN" waits for every answering thread
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_kit.h"
#include "kel/dispatch_exchange.h"

namespace {

struct State {
    std::mutex lock;
    std::string mode = "answer";
    int period = 600;
    int until = 86399;
    std::string log;
    std::string grade;
    std::string events = "{}";
    std::string text;
    std::vector<std::function<void()>> held;
    kel::testdrv::ThreadList threads;
};

State& S()
{
    static State state;
    return state;
}

std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

Json::Value Curve(const std::string& date, unsigned yc, int from, int step, int until, double offset)
{
    Json::Value c;
    c["date"] = date;
    c["yc_no"] = yc;
    c["time"] = Json::Value(Json::arrayValue);
    c["value"] = Json::Value(Json::arrayValue);
    for (int s = from; s <= until; s += step) {
        c["time"].append(s);
        c["value"].append(yc * 100000.0 + s + offset);
    }
    return c;
}

// The answer to a curve request in the given mode.
Json::Value CurveAnswer(const Json::Value& curves, const std::string& mode, int period, int until)
{
    Json::Value out(Json::arrayValue);
    for (const Json::Value& asked : curves) {
        const std::string date = asked["DATE"].asString();
        const unsigned yc = asked["YCNo"].asUInt();
        Json::Value good = Curve(date, yc, 2, period, until, 0);
        if (mode == "badsize") {
            good["time"].append(until);
            out.append(good);
        } else if (mode == "unasked") {
            out.append(Curve(date, yc + 1000, 2, period, until, 0));
            out.append(Curve("2001/01/01", yc, 2, period, until, 0));
            Json::Value beyond = good;
            beyond["time"].append(86400);
            beyond["value"].append(1);
            out.append(beyond);
            Json::Value doubled = good;
            doubled["time"].append(2);
            doubled["value"].append(1);
            out.append(doubled);
        } else {
            out.append(good);
            if (mode == "twice")
                out.append(Curve(date, yc, 2, period, until, 0.5));
        }
    }
    return out;
}

int Talk(unsigned, const char* json, kel::TalkReply reply, kel::TalkFail fail)
{
    const std::string text = json != nullptr ? json : "";
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr) || !root.isObject())
        return -1;
    const Json::Value& body = root["CmdBody"];
    const std::string command = body["Command"].asString();

    std::lock_guard<std::mutex> lock(S().lock);
    if (!S().log.empty()) {
        std::ofstream(S().log, std::ios::app) << text << "\n";
    }
    std::string answer;
    if (command == "GetCfgSynchr") {
        Json::Value a(Json::objectValue);
        if (!S().grade.empty())
            a["CfgSynchr"]["SynchrGrade"] = S().grade;
        answer = Compact(a);
    } else if (command == "GetEquipEvent") {
        answer = S().events;
    } else if (command == "GetCurRec") {
        const std::string mode = S().mode;
        if (mode == "silent")
            return 0;
        if (mode == "refuse")
            return -1;
        if (mode == "fail" || mode == "latefail") {
            auto failed = [fail] {
                if (fail)
                    fail(1);
            };
            if (mode == "latefail")
                S().held.push_back(failed);
            else
                S().threads.Start(failed);
            return 0;
        }
        answer = mode == "text" ? S().text : Compact(CurveAnswer(body["Curves"], mode, S().period, S().until));
        if (mode == "late") {
            S().held.push_back([reply, answer] { reply(answer); });
            return 0;
        }
        if (mode == "inline") {
            if (reply)
                reply(answer);
            return 0;
        }
    } else {
        return -1;
    }
    S().threads.Start([reply, answer] {
        if (reply)
            reply(answer);
    });
    return 0;
}

int SetParm(unsigned, const char* main, const char*, const char* value, CMsgRtn*)
{
    const std::string cmd = main != nullptr ? main : "";
    const std::string v = value != nullptr ? value : "";
    if (cmd == "JOIN") {
        S().threads.JoinAll();
        return 0;
    }
    std::lock_guard<std::mutex> lock(S().lock);
    if (cmd == "MODE")
        S().mode = v;
    else if (cmd == "PERIOD")
        S().period = std::atoi(v.c_str());
    else if (cmd == "UNTIL")
        S().until = std::atoi(v.c_str());
    else if (cmd == "LOG")
        S().log = v;
    else if (cmd == "GRADE")
        S().grade = v;
    else if (cmd == "EVENTS")
        S().events = v;
    else if (cmd == "TEXT")
        S().text = v;
    else if (cmd == "RELEASE") {
        std::vector<std::function<void()>> held;
        held.swap(S().held);
        if (held.empty())
            return 0;
        S().threads.Start([held] {
            for (const auto& send : held)
                send();
        });
    }
    return 0;
}

int Initialize(unsigned, CMsgRtn*)
{
    return 0;
}

int Stop()
{
    S().threads.JoinAll();
    return 0;
}

int ReleaseAll()
{
    S().threads.JoinAll();
    std::lock_guard<std::mutex> lock(S().lock);
    S().held.clear();
    return 0;
}

}  // namespace

extern "C" KEL_EXPORT int Dispatch(DispatchRecord* rec)
{
    static const kel::ExchangeEntry table[] = {
        kel::give<kel::DrvCode::Initialize>(&Initialize),
        kel::give<kel::DrvCode::Stop>(&Stop),
        kel::give<kel::DrvCode::SetParm>(&SetParm),
        kel::give<kel::DrvCode::ReleaseAll>(&ReleaseAll),
        kel::give<kel::DrvCode::Talk>(&Talk),
    };
    return kel::answerDispatch(rec, table, kel::kCapCurRecSync | kel::kCapEqpEvtSync);
}
