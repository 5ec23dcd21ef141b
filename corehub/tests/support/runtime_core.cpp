// The run-time changes' database fixture (see runtime_core.h).
#include "runtime_core.h"

#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"

namespace kel::test {

namespace {

const char* const kTables[] = {"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc",
                               "sysevt", "ycyxevt", "setevt", "yx_rec"};

void Empty(TestDb& db)
{
    for (const char* t : kTables) {
        db.exec(std::string("TRUNCATE TABLE ") + t);
    }
}

}  // namespace

void RuntimeCore::SetUp()
{
    for (const char* name : {"libdrva.so", "libdrvb.so", "libdrvc.so", "libcfgupd_drv.so"}) {
        drivers.Add("testplugins/librtprobe.so", name);
    }
    // Emptied at the start as well, so rows left by a test that ended early do not reach this one.
    Empty(db);
}

void RuntimeCore::TearDown()
{
    // The service stops and the modules are released before the tables are emptied.
    StopService();
    ReleaseAll();
    Empty(db);
}

void RuntimeCore::addEquip(unsigned sta, unsigned no, const std::string& drv, const std::string& name)
{
    // The placeholders bind in order; an empty name becomes the prefix plus the number, e.g. 5
    // gives the prefix followed by "5".
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, out_of_contact, contacted) "
            "VALUES (?, ?, ?, ?, '通讯中断', '通讯恢复')",
            {std::to_string(sta), std::to_string(no), name.empty() ? "设备" + std::to_string(no) : name, drv});
}

void RuntimeCore::addYC(unsigned sta, unsigned equip, unsigned yc, const std::string& name)
{
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
            "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES (?, ?, ?, ?, 0, 100, 10, 90, 3, 3, '过低', "
            "'过高')",
            {std::to_string(sta), std::to_string(equip), std::to_string(yc),
             name.empty() ? "温度" + std::to_string(yc) : name});
}

void RuntimeCore::addSetParm(unsigned sta, unsigned equip, unsigned setNo)
{
    db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, main_instruction, value) "
            "VALUES (?, ?, ?, '启动', 'START', '1')",
            {std::to_string(sta), std::to_string(equip), std::to_string(setNo)});
}

void RuntimeCore::addRule(unsigned sta, unsigned in, unsigned yc, unsigned out, unsigned setNo)
{
    // The input is a YC ('C') and the output a command ('E'), with setNo as the command's value.
    db.exec("INSERT INTO triggers (sta_n, iequip_no, iycyx_no, iycyx_type, oequip_no, oycyx_no, oycyx_type, "
            "value) VALUES (?, ?, ?, 'C', ?, 0, 'E', ?)",
            {std::to_string(sta), std::to_string(in), std::to_string(yc), std::to_string(out),
             std::to_string(setNo)});
}

void RuntimeCore::bringUp(unsigned station)
{
    // A failed ASSERT returns from bringUp only; the calling test goes on unless it checks for the
    // fatal failure itself.
    ASSERT_EQ(InitCoreHub(station), 0);
    ASSERT_EQ(StartService(), 1);
    for (CDrvIf* drv : DrvIfArray) {
        clearLog(drv);
        std::string list;
        // Lists the equipment numbers bound to this host, e.g. equipment 3 and 7 give "3,7"; a
        // host with none gets an empty list.
        for (CEquip* e : EquipArray) {
            if (e->GetDrvIf() == drv) {
                list += (list.empty() ? "" : ",") + std::to_string(e->EquipNo());
            }
        }
        serve(drv, list);
    }
}

CDrvIf* RuntimeCore::host(const std::string& name)
{
    for (CDrvIf* drv : DrvIfArray) {
        // The first host whose module matches name wins.
        if (drv->BeDrv(name)) {
            return drv;
        }
    }
    return nullptr;
}

std::string RuntimeCore::driverLog(CDrvIf* drv)
{
    std::string log;
    if (drv != nullptr) {
        // The log stays empty when drv is null or the reply callback is never called.
        drv->Talk(0, "log", [&](const std::string& reply) { log = reply; }, nullptr);
    }
    return log;
}

std::string RuntimeCore::driverLogSinceRelease(CDrvIf* drv)
{
    const std::string log = driverLog(drv);
    const std::string release = "ReleaseAll\n";
    // rfind takes the last release: "a\nReleaseAll\nb\n" gives "b\n"; with no release the whole
    // log is returned.
    const size_t at = log.rfind(release);
    return at == std::string::npos ? log : log.substr(at + release.size());
}

void RuntimeCore::clearLog(CDrvIf* drv)
{
    drv->Talk(0, "clear", nullptr, nullptr);
}

void RuntimeCore::serve(CDrvIf* drv, const std::string& list)
{
    // Tells the driver which equipment numbers to serve, as the comma-separated list bringUp
    // builds.
    drv->SetParm(0, "SERVE", "", list, nullptr);
}

}  // namespace kel::test
