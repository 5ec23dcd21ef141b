// The periodic writer of the value snapshot (snapshot_saver.h). What a snapshot holds and how
// the file is laid out are in equip_mem_map.cpp; the release's and the crash handler's writes
// are in core_entry.cpp and crash_handler.cpp.
#include "corehub/snapshot_saver.h"

#include "common/module_frame.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip_mem_map.h"

namespace {

// The registry's snapshot. Under the service lock, so a pass never falls between a full
// reload's load and the values it gives back to the new equipment (it would save the fresh,
// empty values over the good file).
std::unique_ptr<CEquipMemMapMng> BuildRegistrySnapshot()
{
    ServiceLockGuard service;
    EquipReadGuard equipment;
    return std::unique_ptr<CEquipMemMapMng>(CEquipMemMapMng::ConstrEquipMemMap(EquipArray));
}

}  // namespace

CSnapshotSaver::CSnapshotSaver(std::string path, std::chrono::milliseconds period, Build build)
    : m_path(std::move(path)), m_period(period), m_build(build ? std::move(build) : Build(BuildRegistrySnapshot))
{
}

CSnapshotSaver::~CSnapshotSaver()
{
    Stop();
}

void CSnapshotSaver::Start()
{
    Stop();
    StartWorkerThread(m_thread, m_sync, &CSnapshotSaver::SaverThread);
}

void CSnapshotSaver::Stop()
{
    StopWorkerThread(m_thread, m_sync);
}

unsigned CSnapshotSaver::SaverThread(void* sync)
{
    static_cast<CThreadSync<CSnapshotSaver>*>(sync)->instance()->Run();
    return 0;
}

void CSnapshotSaver::Run()
{
    while (!m_sync.waitSignal(static_cast<long>(m_period.count())))
        SaveIfChanged();
}

CSnapshotSaver::Pass CSnapshotSaver::SaveIfChanged()
{
    std::unique_ptr<CEquipMemMapMng> snapshot = m_build();
    if (!snapshot)
        return Pass::Nothing;
    std::vector<unsigned char> bytes;
    snapshot->Encode(bytes);
    snapshot.reset();
    if (bytes == m_written)
        return Pass::Unchanged;
    if (!CEquipMemMapMng::WriteEncoded(m_path, bytes))
        return Pass::Failed;  // logged; the next pass tries again
    m_written = std::move(bytes);
    return Pass::Written;
}

std::chrono::milliseconds CSnapshotSaver::ConfiguredPeriod()
{
    const int64_t seconds = getCfgInt("PARAMETER", "SNAPSHOT_SECONDS", kDefaultPeriod.count());
    return seconds >= 1 ? std::chrono::seconds(seconds) : std::chrono::seconds(kDefaultPeriod);
}
