// CRealTimeMng: the status-report processor between Initialize and ReleaseAll: its own model
// of the equipment and points (common/exproc_point_model.h) with each equipment's report
// scheme, and the report commands: "PRINT"/"EMAIL" (the full report of the points of a mask)
// and "SMS" (the station in one line), each sent back to the core as one event. The report
// texts are built in status_report.cpp.
// Threads: no thread of its own; everything runs on the caller's thread under the frame's
// entry lock, the core's callbacks included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/exproc_app.h"
#include "common/exproc_point_model.h"
#include "common/time_value.h"

namespace briefcast {

// A report command split into its verb and mask: "PRINT(3)" is ("PRINT", 3). The mask is the
// number at the start of the text between the first "(" and the last character; a command
// whose "(" is its last character stays whole (no verb then matches it).
struct ReportCommand {
    std::string verb;
    long mask = 0;  // 0: the verb's default
};
ReportCommand SplitReportCommand(const std::string& cmd);

class CRealTimeMng : public CExProcManager {
public:
    static constexpr uint8_t kReportLevel = 4;

    // The model loaded from equip, ycp and yxp: 0, or -1 without a pool client or connection,
    // when the equipment query fails or an equipment's points cannot be read.
    int Initialize(unsigned sta, CMsgRtn* rtn) override;
    // No thread: Start and Stop do nothing.
    void Start(CMsgRtn* rtn) override;
    void Stop() override;
    bool Started() const override;
    void ReleaseAll() override;
    // Run-time equipment changes ("EQUIPCONF") change nothing here: 0.
    int EquipConf(const std::string&, const std::string&, CMsgRtn*) override { return 0; }

    // Builds and sends one report for cmd (trimmed; verb and mask) and parm (trimmed): 0 when
    // the report event was handed to the core, -1 for a verb not served or without the core's
    // UpEvent.
    int SetParm(const std::string& cmd, const std::string& parm, CMsgRtn* rtn);

    // The report texts at now, mask m (for tests as well).
    std::string FullReport(uint32_t mask, const CTime& now) const;
    std::string StationSummary(bool shortForm) const;

    const std::vector<std::unique_ptr<exproc::CEquip>>& Equips() const { return m_equips; }

private:
    std::vector<std::unique_ptr<exproc::CEquip>> m_equips;
};

// A field of at most cut bytes of text, cut at a UTF-8 character boundary (never half a
// character), padded with blanks to width bytes: printf's "%-<width>.<cut>s" that keeps the
// text valid UTF-8.
std::string PadCut(std::string_view text, size_t cut, size_t width);

}  // namespace briefcast
