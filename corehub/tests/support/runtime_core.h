// RuntimeCore: the core brought up against the private MariaDB with copies of the recording
// test driver (tests/integration/runtime_probe_driver.cpp) under the module names the
// equipment rows use, the events the core hands to the daemon captured, and everything
// released and emptied at the end. For the tests of the run-time changes: reload, equipment
// configuration, guard persistence.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_folder.h"
#include "daemon_events.h"
#include "testsupport.h"

class CDrvIf;

namespace kel::test {

class RuntimeCore : public ::testing::Test {
protected:
    // The driver copies: libdrva.so, libdrvb.so, libdrvc.so, and libcfgupd_drv.so (which
    // takes run-time configuration changes itself).
    void SetUp() override;
    void TearDown() override;

    void addEquip(unsigned sta, unsigned no, const std::string& drv, const std::string& name = "");
    // A YC with limits 0..100, restore 10..90, level 3.
    void addYC(unsigned sta, unsigned equip, unsigned yc, const std::string& name = "");
    void addSetParm(unsigned sta, unsigned equip, unsigned setNo);
    // A rule: YC yc of equipment in, when it changes state, runs command setNo of equipment out.
    void addRule(unsigned sta, unsigned in, unsigned yc, unsigned out, unsigned setNo);

    // InitCoreHub and StartService; then every driver forgets what it recorded and serves
    // the equipment bound to it.
    void bringUp(unsigned station = 1);
    // The host of a module (null when none) and what its driver recorded.
    static CDrvIf* host(const std::string& name);
    static std::string driverLog(CDrvIf* drv);
    // The part of the log after the module's last release: what a host made during the test
    // did (the core keeps a module loaded between tests, and its record with it).
    static std::string driverLogSinceRelease(CDrvIf* drv);
    static void clearLog(CDrvIf* drv);
    static void serve(CDrvIf* drv, const std::string& list);

    ScopedCoreFolder drivers;
    TestDb db;
    DaemonEvents events;  // what the core handed to the daemon
};

}  // namespace kel::test
