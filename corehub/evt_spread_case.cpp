// One event-spreading case: the cause text translated into a muparser expression, the
// parser with the state functions CA, XA, EA, SA (and "median"), and the outcome terms.
// Outcome items themselves are in evt_spread_outcome.cpp.
#include "corehub/evt_spread_case.h"

#include <climits>
#include <cstdio>
#include <regex>

#include "common/module_frame.h"
#include "common/string_util.h"
#include "corehub/catalogue.h"
#include "corehub/evt_spread_mng.h"
#include "corehub/expr_median.h"

namespace {

// Parser arguments are truncated to unsigned numbers (negative and NaN give 0).
uint32_t ArgNo(double v)
{
    // The negated test also catches NaN, for which v > 0 is false; 0 itself returns here too.
    if (!(v > 0))
        return 0;
    // Clamping first keeps the cast below in range: 5e9 gives UINT32_MAX.
    if (v >= static_cast<double>(UINT32_MAX))
        return UINT32_MAX;
    // Truncates toward zero, so 2.9 gives 2.
    return static_cast<uint32_t>(v);
}

const SpreadSeams& SeamsOf(void* mng)
{
    return static_cast<CEvtSpreadMng*>(mng)->Seams();
}

// Communication of the equipment lost.
double EquipNoResponse(void* mng, double sta, double equip)
{
    // Returns the bit's own value rather than 1, so any nonzero result still counts as true in the
    // expression.
    return (SeamsOf(mng).equipStatus(ArgNo(sta), ArgNo(equip)) & 0x20) ? 32 : 0;
}

// The equipment has an alarm.
double EquipInnerFault(void* mng, double sta, double equip)
{
    // A status of 0x60 makes both EA and SA nonzero for the same equipment.
    return (SeamsOf(mng).equipStatus(ArgNo(sta), ArgNo(equip)) & 0x40) ? 64 : 0;
}

double YCInAlarm(void* mng, double sta, double equip, double no)
{
    // CA term: 1 when the YC point's status word has bit 0x400 set.
    return (SeamsOf(mng).ycStatus(ArgNo(sta), ArgNo(equip), ArgNo(no)) & 0x400) ? 1 : 0;
}

double YXInAlarm(void* mng, double sta, double equip, double no)
{
    return (SeamsOf(mng).yxStatus(ArgNo(sta), ArgNo(equip), ArgNo(no)) & 0x400) ? 1 : 0;
}

}  // namespace

// Each pattern match is one term. E and S keep two numbers (station, equipment); C and X keep all
// three.
bool TranslateCause(const std::string& cause, std::string& expression)
{
    expression.clear();
    std::regex term;
    try {
        // Every term must carry three numbers, even E and S, whose third is discarded. "and not"
        // is matched by backtracking once "and" followed by a space cannot reach a term letter.
        term.assign(R"((&&|\|\||and|or|and not|or not)*[ ]*(E|e|S|s|C|c|X|x)\((\d+),(\d+),(\d+)\))",
                    std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        return false;
    }
    bool first = true;
    for (auto it = std::sregex_iterator(cause.begin(), cause.end(), term);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::string letter = str_toupper(m[2].str());
        std::string text;
        if (letter == "E" || letter == "S")
            text = letter + "A(" + m[3].str() + "," + m[4].str() + ")";
        else
            text = letter + "A(" + m[3].str() + "," + m[4].str() + "," + m[5].str() + ")";
        if (first) {
            expression = text;  // whatever precedes the first term is ignored
            first = false;
            continue;
        }
        // For "X(1,5,2) E(1,7,0)" the second term finds no connector, so the expression stays
        // "XA(1,5,2)".
        const std::string connector = m[1].matched ? m[1].str() : std::string();
        // The "not" forms compare the term with 0: "or not S(2,3,0)" appends " || (SA(2,3)==0)".
        if (connector == "and not")
            expression += " && (" + text + "==0)";
        else if (connector == "or not")
            expression += " || (" + text + "==0)";
        else if (connector == "and" || connector == "&&")
            expression += " && " + text;
        else if (connector == "or" || connector == "||")
            expression += " || " + text;
        // a term without a connector does not take part
    }
    // True even when nothing matched; the caller then holds an empty expression, which Proc treats
    // as a case that never fires.
    return true;
}

CEvtSpreadItem::CEvtSpreadItem(CEvtSpreadMng* mng) : m_mng(mng)
{
    // No optimiser: every evaluation must call the state functions and read live states.
    m_parser.EnableOptimizer(false);
    // The manager pointer is the user data of each function, and SeamsOf casts it back on every
    // call.
    m_parser.DefineFunUserData("EA", EquipNoResponse, mng, false);
    m_parser.DefineFunUserData("SA", EquipInnerFault, mng, false);
    m_parser.DefineFunUserData("CA", YCInAlarm, mng, false);
    m_parser.DefineFunUserData("XA", YXInAlarm, mng, false);
    DefineMedian(m_parser);
}

int CEvtSpreadItem::Init(uint32_t caseId, const std::string& name, const std::string& cause,
                         const std::string& outcome)
{
    m_caseId = caseId;
    m_name = name;
    m_expression.clear();

    // Outcome terms may be separated by semicolons and spaces; each needs three numbers, though
    // the manager ignores the third for E and S.
    std::regex outcomeTerm;
    try {
        outcomeTerm.assign(R"([;]* *(E|e|S|s|C|c|X|x)\((\d+),(\d+),(\d+)\))", std::regex::ECMAScript);
    } catch (const std::regex_error&) {
        std::fputs("RegExp failed\n", stdout);
        return 0;
    }
    // The cause is translated before any outcome item exists, so a case dropped here leaves no
    // items behind.
    if (!TranslateCause(cause, m_expression)) {
        std::fputs("RegExp failed\n", stdout);
        return 0;
    }

    // Items are found or created in the manager's lists, so a point named by several cases shares
    // one item. AddOutcomeEvt keeps a term repeated within this case from being listed twice.
    for (auto it = std::sregex_iterator(outcome.begin(), outcome.end(), outcomeTerm);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        CEvtSpreadBase* item =
            m_mng->AddEvtItem(m[1].str()[0], ArgNo(std::stod(m[2].str())),
                              ArgNo(std::stod(m[3].str())), ArgNo(std::stod(m[4].str())));
        if (item != nullptr)
            AddOutcomeEvt(item);
    }

    // This check reads live states through the seams, so they must already work when cases load.
    if (!m_expression.empty()) {
        try {
            m_parser.SetExpr(m_expression);
            m_parser.Eval();
        } catch (const mu::Parser::exception_type& e) {
            // A cause that does not evaluate stays loaded and counts as false every cycle.
            const std::string msg = e.GetMsg();
            // A message containing catalogue text 167 is not logged; any other gets warning 166
            // with the case name and expression.
            if (msg.find(loadString(167)) == std::string::npos)
                log_warn("%s", formatCatalogue(166, m_name.c_str(), m_expression.c_str(), msg.c_str()).c_str());
        }
    }
    // Also 1 for an empty expression or a case with no outcome items.
    return 1;
}

void CEvtSpreadItem::Proc()
{
    if (m_expression.empty())
        return;
    double value = 0;
    try {
        value = m_parser.Eval();
    } catch (const mu::Parser::exception_type&) {
        value = 0;
    }
    // Any nonzero result holds, such as EA's 32. Marking only sets a flag; the items act on it in
    // the Pulse that Cycle runs after every case, so two cases marking one item count once.
    if (value != 0) {
        for (CEvtSpreadBase* item : m_outcomes)
            item->TmpSetStatSignal();
    }
}

// Compares pointers, which is enough because the manager hands out one item per key.
int CEvtSpreadItem::AddOutcomeEvt(CEvtSpreadBase* item)
{
    for (CEvtSpreadBase* known : m_outcomes) {
        if (known == item)
            return 0;
    }
    m_outcomes.push_back(item);
    return 1;
}
