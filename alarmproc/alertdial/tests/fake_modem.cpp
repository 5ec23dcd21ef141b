// The fake GSM modem run for a test (fake_modem.h): the peer program as a LiveProcess, its JSON
// lines written and read with JsonCpp.
#include "fake_modem.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>
#include <stdexcept>

namespace alertdial_test {

using namespace std::chrono_literals;
using kel::test::waitFor;

namespace {

// An empty indentation writes the value on one line, which the newline-terminated commands written
// by call need.
std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value Command(const char* name)
{
    Json::Value command;
    command["cmd"] = name;
    return command;
}

// Only a JSON object counts. Any other line, whether unparsable or a non-object value, yields
// false and is skipped by lines().
bool Parse(const std::string& line, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(line.data(), line.data() + line.size(), &value, &errors) && value.isObject();
}

}  // namespace

FakeModem::FakeModem(Line line) : m_line(line)
{
    // Runs the Python peer in serve mode, choosing its pseudo-terminal or TCP listener from the
    // line.
    m_process = std::make_unique<kel::test::LiveProcess>(std::vector<std::string>{
        KEL_PYTHON3, std::string(KEL_SOURCE_DIR) + "/tests/peers/gsm_modem.py", "serve",
        line == Line::Pty ? "--pty" : "--tcp"});
    // Polls the peer's output for up to 10 s for the "ready" event, which also carries the comport
    // the gateway must open.
    const bool ready = waitFor(
        [&] {
            for (const Json::Value& l : lines())
                if (l["event"].asString() == "ready") {
                    m_comport = l["comport"].asString();
                    return true;
                }
            return false;
        },
        10s);
    if (!ready)
        throw std::runtime_error("the fake modem did not start: " + transcript());
}

FakeModem::~FakeModem()
{
    // The peer ends when its input ends, so closing input comes before a wait of at most 2 s.
    m_process->closeInput();  // it ends at the end of its input
    m_process->wait(2s);
}

// Re-reads the peer's whole output on every call, so each reader sees the full history from the
// start, and the cost grows with the output.
std::vector<Json::Value> FakeModem::lines() const
{
    std::vector<Json::Value> out;
    std::istringstream text(m_process->out());
    std::string line;
    while (std::getline(text, line)) {
        Json::Value value;
        if (Parse(line, value))
            out.push_back(value);
    }
    return out;
}

Json::Value FakeModem::call(Json::Value command)
{
    // Each call takes a fresh id, and the answer is the output line carrying that integer id.
    const int id = m_nextId++;
    command["id"] = id;
    if (!m_process->write(Compact(command) + "\n"))
        throw std::runtime_error("the fake modem takes no commands: " + transcript());
    Json::Value answer;
    const bool answered = waitFor(
        [&] {
            for (const Json::Value& l : lines())
                if (l.isMember("id") && l["id"].isInt() && l["id"].asInt() == id) {
                    answer = l;
                    return true;
                }
            return false;
        },
        10s);
    // A failed write, no answer within 10 s, or an "ok" that is not true all throw. When nothing
    // answered, the answer is null.
    if (!answered || !answer["ok"].asBool())
        throw std::runtime_error("the fake modem refused " + Compact(command) + ": " + Compact(answer));
    return answer;
}

int FakeModem::deliver(const Json::Value& fields)
{
    Json::Value command = fields;
    // Setting "cmd" after the copy overrides any "cmd" in fields. The store place comes back as
    // "index".
    command["cmd"] = "deliver";
    return call(command)["index"].asInt();
}

int FakeModem::deliverText(const std::string& from, const std::string& text, const std::string& dcs)
{
    Json::Value fields;
    fields["from"] = from;
    fields["text"] = text;
    fields["dcs"] = dcs;
    return deliver(fields);
}

void FakeModem::script(const std::string& match, const std::string& action, int times, int delayMs)
{
    Json::Value command = Command("script");
    command["match"] = match;
    command["action"] = action;
    command["times"] = times;
    command["delay_ms"] = delayMs;
    call(command);
}

void FakeModem::unscript()
{
    call(Command("unscript"));
}

void FakeModem::setSignal(int strength)
{
    Json::Value command = Command("set");
    command["signal"] = strength;
    call(command);
}

void FakeModem::closeLine()
{
    call(Command("close"));
}

// Pairs of "index" and "stat" are taken from the answer's "messages" array in its order.
std::vector<std::pair<int, int>> FakeModem::store()
{
    std::vector<std::pair<int, int>> out;
    const Json::Value answer = call(Command("store"));
    for (const Json::Value& m : answer["messages"])
        out.emplace_back(m["index"].asInt(), m["stat"].asInt());
    return out;
}

// Each "at" event carries one command line as the peer received it.
std::vector<std::string> FakeModem::commands() const
{
    std::vector<std::string> out;
    for (const Json::Value& l : lines())
        if (l["event"].asString() == "at")
            out.push_back(l["line"].asString());
    return out;
}

size_t FakeModem::count(const std::string& prefix) const
{
    size_t n = 0;
    for (const std::string& c : commands())
        n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

std::vector<SentSms> FakeModem::sent() const
{
    std::vector<SentSms> out;
    for (const Json::Value& l : lines()) {
        if (l["event"].asString() != "sms")
            continue;
        SentSms s;
        s.mode = l["mode"].asString();
        s.header = l["header"].asString();
        s.pdu = l["pdu"].asString();
        s.ok = l["ok"].asBool();
        s.error = l["error"].asString();
        s.da = l["da"].asString();
        s.toa = l["toa"].asInt();
        // A missing "dcs" becomes -1. Other missing fields take JsonCpp's conversions of null,
        // which give an empty string, 0 or false.
        s.dcs = l.isMember("dcs") ? l["dcs"].asInt() : -1;
        s.vp = l["vp"].asString();
        s.units = l["units"].asInt();
        s.text = l["text"].asString();
        s.t = l["t"].asDouble();
        out.push_back(s);
    }
    return out;
}

bool FakeModem::waitCommands(const std::string& prefix, size_t n, std::chrono::milliseconds timeout) const
{
    // Polls every 20 ms, and each poll re-parses the whole output through count.
    return waitFor([&] { return count(prefix) >= n; }, timeout, 20ms);
}

bool FakeModem::waitSent(size_t n, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return sent().size() >= n; }, timeout, 20ms);
}

std::string FakeModem::transcript() const
{
    // Control output comes first, then error output.
    return m_process->out() + m_process->err();
}

}  // namespace alertdial_test
