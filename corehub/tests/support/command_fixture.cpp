// Fixtures of the command side (command_fixture.h).
#include "command_fixture.h"

#include <dlfcn.h>

#include <stdexcept>

#include "common/msg_rtn.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"

namespace kel::test {

namespace {

// Overrides the service start, stop and event hooks with empty bodies. Switching its word in a
// test then only changes the word.
class QuietWorkMode : public CWorkMode {
protected:
    void StopServices() override {}
    void StartServices() override {}
    void RaiseWorkModeEvent(const std::string&, uint8_t, const std::string&, uint32_t) override {}
};

}  // namespace

// set_nm is derived from the number, for example set 5 gives "命令5".
SetParmRow MakeSetParm(uint32_t sta, uint32_t equip, uint32_t setNo, const std::string& type,
                       const std::string& main, const std::string& minor, const std::string& value, bool record,
                       const std::string& action, uint32_t reactive)
{
    SetParmRow r;
    r.sta_n = sta;
    r.equip_no = equip;
    r.set_no = setNo;
    r.set_nm = "命令" + std::to_string(setNo);
    r.set_type = type;
    r.main_instruction = main;
    r.minor_instruction = minor;
    r.value = value;
    r.record = record;
    r.action = action;
    r.reactive_time = reactive;
    return r;
}

// The mode gets its word before the exchange publishes it, so pGlbWorkMode never points at an
// unset mode. The previous pointer is kept for the destructor.
ScopedWorkMode::ScopedWorkMode(uint32_t word) : m_mode(new QuietWorkMode)
{
    m_mode->SetWorkMode(word);
    m_saved = pGlbWorkMode.exchange(m_mode);
}

ScopedWorkMode::~ScopedWorkMode()
{
    // Puts the saved mode back and deletes whatever the global held at that moment, which is
    // m_mode unless something else was installed since.
    delete pGlbWorkMode.exchange(m_saved);
}

void ScopedWorkMode::Set(uint32_t word)
{
    m_mode->SetWorkMode(word);
}

CmdDrvRecord::CmdDrvRecord()
{
    // The functions are looked up on the handle the core's LoadLibrary returns, so they read the
    // same module instance the driver host uses.
    void* handle = getCoreHubApp()->LoadLibrary("libcmddrv.so");
    if (handle == nullptr)
        throw std::runtime_error("libcmddrv.so is not open");
    m_count = reinterpret_cast<int (*)()>(dlsym(handle, "CmdDrvCount"));
    m_get = reinterpret_cast<int (*)(int, char*, unsigned)>(dlsym(handle, "CmdDrvGet"));
    m_clear = reinterpret_cast<void (*)()>(dlsym(handle, "CmdDrvClear"));
    // All three entry points must resolve, otherwise construction throws.
    if (m_count == nullptr || m_get == nullptr || m_clear == nullptr)
        throw std::runtime_error("libcmddrv.so lacks its record");
}

std::vector<std::string> CmdDrvRecord::Received() const
{
    std::vector<std::string> out;
    // The count is read once. Each entry is copied into a zeroed 512-byte buffer, and an index
    // whose get returns negative is skipped.
    const int n = m_count();
    for (int i = 0; i < n; ++i) {
        char buffer[512] = {};
        if (m_get(i, buffer, sizeof buffer) >= 0)
            out.emplace_back(buffer);
    }
    return out;
}

void CmdDrvRecord::Clear() const
{
    m_clear();
}

// Order matters. The module is copied into the scratch folder before CDrvIf names it, and
// initialisation for station 1 must not return 0. The record is bound only after that and cleared
// of what earlier tests left.
CmdDriver::CmdDriver()
{
    m_folder.Add("testplugins/libcmddrv.so", "libcmddrv.so");
    m_host = std::make_unique<CDrvIf>("libcmddrv.so");
    CMsgRtn msgs;
    if (m_host->Initialize(1, &msgs) == 0)
        throw std::runtime_error("libcmddrv.so did not initialise");
    m_record = std::make_unique<CmdDrvRecord>();
    m_record->Clear();
}

CmdDriver::~CmdDriver()
{
    // Releases the host's drivers before the members go. They are destroyed in reverse order
    // (record, host, then the folder, which restores the core's path).
    m_host->ReleaseAll();
}

}  // namespace kel::test
