// CEvtSpreadItem, one case of event spreading: its cause translated into an expression over
// the functions CA, XA, EA and SA (point alarm, equipment communication failure and equipment
// alarm, read live from the equipment model), evaluated by its own muparser parser, and the
// outcome items whose events the cause holds back. Built once at load, evaluated on the
// spreading thread only.
#pragma once

#include <muParser.h>

#include <cstdint>
#include <string>
#include <vector>

class CEvtSpreadMng;
class CEvtSpreadBase;

// The cause as an expression text: "X(1,5,2) and not E(1,7,0)" gives
// "XA(1,5,2) && (EA(1,7)==0)". Terms after the first without a connector are left out; an
// empty text means the cause has no usable term. False when the pattern cannot be built.
bool TranslateCause(const std::string& cause, std::string& expression);

class CEvtSpreadItem {
public:
    explicit CEvtSpreadItem(CEvtSpreadMng* mng);
    virtual ~CEvtSpreadItem() = default;

    // Stores id and name, translates the cause, finds or creates the outcome items and
    // checks the expression once (a parser error is logged, the case kept). 0 when the
    // patterns cannot be built (the case is dropped), else 1.
    int Init(uint32_t caseId, const std::string& name, const std::string& cause,
             const std::string& outcome);
    // One evaluation: when the cause holds, marks every outcome item. A parser error counts
    // as false.
    void Proc();
    // Appends an outcome item not yet in the list; 1 when appended.
    int AddOutcomeEvt(CEvtSpreadBase* item);

    uint32_t CaseId() const { return m_caseId; }
    const std::string& Name() const { return m_name; }
    const std::string& Expression() const { return m_expression; }
    size_t OutcomeCount() const { return m_outcomes.size(); }

private:
    CEvtSpreadMng* m_mng;
    uint32_t m_caseId = 0;
    std::string m_name;
    std::string m_expression;
    std::vector<CEvtSpreadBase*> m_outcomes;  // not owned; each at most once
    mu::Parser m_parser;
};
