// A simulated equipment whose points come from the test instead of the database, so the
// simulation step and the commands can be driven one visit at a time. Points that are not
// held never touch the database.
#pragma once

#include <string>
#include <vector>

#include "equip.h"

namespace mockfeed_test {

struct YCSpec {
    unsigned no;
    float valMin;
    float valMax;
    unsigned level = 0;
    unsigned trait = 0;
    std::string main = "";
    std::string minor = "";
};

struct YXSpec {
    unsigned no;
    unsigned levelD = 0;
    unsigned levelR = 0;
    bool inversion = false;
};

class TestEquip : public CEquip {
public:
    explicit TestEquip(unsigned no, int accCyc = 0, const std::string& option = "",
                       const std::string& timeParam = "")
        : CEquip(1, no, "test equipment", accCyc, "", "", timeParam, option)
    {
    }

    // Loads the given points as a database read would.
    void Load(const std::vector<YCSpec>& ycs, const std::vector<YXSpec>& yxs)
    {
        std::vector<CYCRcord*> ycRecs;
        for (const YCSpec& s : ycs) {
            auto* r = new CYCRcord();
            r->SetYCno(s.no);
            r->SetAlarmValue(s.valMax, s.valMin, s.trait);
            r->SetLevel(s.level);
            r->SetInstruction(s.main, s.minor);
            ycRecs.push_back(r);
        }
        std::vector<CYXRcord*> yxRecs;
        for (const YXSpec& s : yxs) {
            auto* r = new CYXRcord();
            r->SetYXno(s.no);
            r->SetLevel(s.levelD, s.levelR);
            r->SetInversion(s.inversion);
            yxRecs.push_back(r);
        }
        TakeRecords(std::move(ycRecs), std::move(yxRecs));
    }

    CYCRcord* yc(size_t i) { return m_ycRecs.at(i); }
    void step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            RefreshData(nullptr);
    }
    int command(const std::string& main, const std::string& minor, const std::string& value = "")
    {
        return SetParm(nullptr, main, minor, value);
    }
};

}  // namespace mockfeed_test
