// Building a command from a command record: the three builders of CEquip (for a YC, for one
// state of a YX, and for a record of the equipment) and the value templates they share: point
// references C(n), SC(n), X(n), SX(n), the placeholder "[V]" for the requested value, and the
// evaluation by the expression parser with "median". Executing the built command is in
// equip_command.cpp.
// Threads: runs on the caller's thread under the shared equipment lock; the YC and YX builders
// hold the core's parser lock for each evaluation, the record builder evaluates on its own.
#include <muParser.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <regex>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/core_app.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/expr_median.h"
#include "corehub/setparm_record.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"

namespace {

const std::regex& ReferencePattern()
{
    // The alternatives are tried in this order, so SC(4) and SX(4) are read whole.
    static const std::regex pattern(R"((C|SC|X|SX)\([ ]*(\d+)[ ]*\))", std::regex::ECMAScript);
    return pattern;
}

// What differs between the three builders when a template is computed.
struct TemplateUse {
    std::string requested;  // what "[V]" becomes
    bool parserLock;        // the YC and YX builders serialise their evaluations
    bool integral;          // the YX builder sends "%d" of the result truncated
    std::string identify;   // of the event raised when the parser rejects the expression
    std::function<std::string(const std::string& parserMessage)> errorText;
};

class ParserHold {
public:
    explicit ParserHold(bool take) : m_app(take ? getCoreHubApp() : nullptr)
    {
        if (m_app != nullptr) {
            m_app->ParserEnterCriticalSection();
        }
    }
    ~ParserHold()
    {
        if (m_app != nullptr) {
            m_app->ParserLeaveCriticalSection();
        }
    }
    ParserHold(const ParserHold&) = delete;
    ParserHold& operator=(const ParserHold&) = delete;

private:
    CCoreHubApp* m_app;
};

std::string Catalogue(unsigned id)
{
    CCoreHubApp* app = getCoreHubApp();
    return app != nullptr ? app->LoadString(id) : std::string();
}

// Evaluates expr; false with the parser's message when it is rejected. A result the command
// cannot carry (not finite, or beyond int for "%d") is rejected the same way instead of being
// converted into an arbitrary number.
bool Evaluate(const std::string& expr, bool lock, bool integral, std::string& out, std::string& message)
{
    ParserHold hold(lock);
    try {
        mu::Parser parser;
        DefineMedian(parser);
        parser.SetExpr(expr);
        const double result = parser.Eval();
        if (!std::isfinite(result)) {
            message = Catalogue(167);
            return false;
        }
        if (integral) {
            const double whole = std::trunc(result);
            if (whole > std::numeric_limits<int>::max() || whole < std::numeric_limits<int>::min()) {
                message = Catalogue(167);
                return false;
            }
            out = string_format("%d", static_cast<int>(whole));
        } else {
            out = string_format("%f", result);
        }
        return true;
    } catch (const mu::Parser::exception_type& e) {
        message = e.GetMsg();
        return false;
    }
}

}  // namespace

int CEquip::DigitiseVarsInExpr(const std::string& tmpl, std::string& expr, std::string& error)
{
    error.clear();
    expr.clear();
    int found = 0;
    // The expression is rebuilt from the pieces between references, so a reference is
    // replaced where it stands and never inside another one ("C(3)+SC(3)").
    auto last = tmpl.cbegin();
    for (std::sregex_iterator it(tmpl.cbegin(), tmpl.cend(), ReferencePattern()), end; it != end; ++it) {
        const std::smatch& m = *it;
        found = 1;
        const std::string kind = m[1].str();
        const auto n = static_cast<uint32_t>(std::atol(m[2].str().c_str()));
        float value = 0;
        int state = 0;
        const bool analog = kind == "C" || kind == "SC";
        const uint16_t word = analog ? GetYC(n, value) : GetYX(n, state);
        if (word == 0x100) {
            error = getCoreHubApp()->Format(171, tmpl.c_str(), m[0].str().c_str());
            return found;
        }
        // 512 and also 1536 (guarded and outside its safe window) say the value is not valid:
        // the reads above then leave value and state unset, so nothing may be computed.
        if ((word & 0x200) != 0) {
            error = getCoreHubApp()->Format(172);
            return found;
        }
        expr.append(last, m[0].first);
        if (kind == "C") {
            expr += string_format("%f", static_cast<double>(value));
        } else if (kind == "X") {
            expr += string_format("%lu", static_cast<unsigned long>(state));
        } else {
            expr += string_format("%lu", static_cast<unsigned long>(word));
        }
        last = m[0].second;
    }
    expr.append(last, tmpl.cend());
    return found;
}

namespace {

// The value of a record with a non-empty template. 1 with out set, 0 when the template cannot
// be computed (logged; a parser error also raised as an event).
int ComputeValue(CEquip* equip, const std::string& tmpl, const TemplateUse& use, std::string& out)
{
    const bool placeholder = tmpl.find("[V]") != std::string::npos;
    std::string expr;
    std::string error;
    const bool references = equip->DigitiseVarsInExpr(tmpl, expr, error) != 0;
    if (references && !error.empty()) {
        log_warn("%s", error.c_str());
        return 0;
    }
    if (!references && !placeholder) {
        out = tmpl;  // no reference and no placeholder: sent as written, even "1+2"
        return 1;
    }
    if (placeholder) {
        replace(expr, "[V]", use.requested);
    }
    std::string message;
    if (Evaluate(expr, use.parserLock, use.integral, out, message)) {
        return 1;
    }
    std::string text = message;
    if (message.find(Catalogue(167)) == std::string::npos) {
        text = use.errorText(message);
        log_warn("%s", text.c_str());
    }
    EquipEvent ev;
    ev.identify = use.identify;
    ev.level = 2;
    ev.text = text;
    ev.scheme = 3;
    RaiseEquipEvent(ev);
    return 0;
}

}  // namespace

int CEquip::GetYCSetParmCmd(uint32_t yc, float value, std::string& main, std::string& minor, std::string& tmpl,
                            std::string& out)
{
    CYCRcord* rec = GetYC(yc);
    const CSetParmRecord* cmd = rec != nullptr ? rec->GetWritable() : nullptr;
    if (cmd == nullptr) {
        return 0;
    }
    main = cmd->GetMainInstr();
    minor = cmd->GetMinorInstr();
    tmpl = cmd->GetValue();
    out = tmpl;
    if (tmpl.empty()) {
        const float sent = rec->BeMapping() ? rec->PhysicToYC(value) : value;
        out = string_format("%f", static_cast<double>(sent));
        return 1;
    }
    TemplateUse use;
    use.requested = string_format("%f", static_cast<double>(value));  // not mapped
    use.parserLock = true;
    use.integral = false;
    use.identify = rec->GetEventIdentif(this) + "_SETC";
    use.errorText = [&](const std::string& msg) {
        return getCoreHubApp()->Format(168, static_cast<int>(m_no), static_cast<int>(yc), tmpl.c_str(), msg.c_str());
    };
    return ComputeValue(this, tmpl, use, out);
}

int CEquip::GetYXSetParmCmd(uint32_t yx, unsigned state, std::string& main, std::string& minor, std::string& tmpl,
                            std::string& out)
{
    CYXRcord* rec = GetYX(yx);
    if (rec == nullptr) {
        return 0;
    }
    const CSetParmRecord* cmd = state != 0 ? rec->GetWritableR() : rec->GetWritableD();
    if (cmd == nullptr) {
        return 0;
    }
    main = cmd->GetMainInstr();
    minor = cmd->GetMinorInstr();
    tmpl = cmd->GetValue();
    out = tmpl;
    if (tmpl.empty()) {
        return 1;  // the record's main and minor instruction say it all
    }
    TemplateUse use;
    use.requested = string_format("%d", static_cast<int>(state));
    use.parserLock = true;
    use.integral = true;
    use.identify = rec->GetEventIdentif(this) + "_SETX";
    use.errorText = [&](const std::string& msg) {
        return getCoreHubApp()->Format(169, static_cast<int>(m_no), static_cast<int>(yx), tmpl.c_str(), msg.c_str());
    };
    return ComputeValue(this, tmpl, use, out);
}

int CEquip::GetSetParmCmd(uint32_t setNo, std::string& main, std::string& minor, std::string& out)
{
    const CSetParmRecord* rec = GetSetParm(setNo);
    if (rec == nullptr) {
        return 0;
    }
    return GetSetParmCmd(rec, "", main, minor, out);
}

int CEquip::GetSetParmCmd(const CSetParmRecord* record, const std::string& input, std::string& main,
                          std::string& minor, std::string& out)
{
    if (record == nullptr) {
        return 0;
    }
    main = record->GetMainInstr();
    minor = record->GetMinorInstr();
    const std::string tmpl = record->GetValue();
    out = tmpl;
    if (tmpl.empty()) {
        if (record->isTypeYC()) {
            out.clear();
            if (const CYCRcord* yc = record->GetWorkOnYC()) {
                float v = static_cast<float>(std::atof(input.c_str()));
                if (yc->BeMapping()) {
                    v = yc->PhysicToYC(v);
                }
                out = string_format("%f", static_cast<double>(v));
            }
        } else if (record->isTypeYX()) {
            out.clear();
        } else {
            out = input;
        }
        return 1;
    }
    TemplateUse use;
    use.requested = input;
    use.parserLock = false;
    use.integral = false;
    use.identify = record->GetEventIdentif(this);
    use.errorText = [&](const std::string& msg) {
        return getCoreHubApp()->Format(170, static_cast<int>(m_no), tmpl.c_str(), msg.c_str());
    };
    return ComputeValue(this, tmpl, use, out);
}
