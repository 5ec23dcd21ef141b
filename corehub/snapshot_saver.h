// CSnapshotSaver: the value snapshot "memmap.bin" written while the gateway runs, so that after
// SIGKILL or a power cut the next start restores values at most one period old instead of those
// of the last planned stop. Every period (10 s by default, [PARAMETER] SNAPSHOT_SECONDS) a pass
// builds the snapshot, and writes it the way the release does (new file, synced, renamed) when
// its bytes differ from those it wrote last. The release and the crash handler write the file
// too (core_entry.cpp, crash_handler.cpp); the format is equip_mem_map.h.
// Threads: its own worker; Start and Stop on the lifecycle's thread. The default build takes
// the service lock and the shared equipment lock only while it copies the values: the encoding
// and the write hold no lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_sync.h"

class CEquipMemMapMng;

class CSnapshotSaver {
public:
    // The snapshot to save now; null when there is nothing to save (no equipment loaded).
    using Build = std::function<std::unique_ptr<CEquipMemMapMng>()>;

    static constexpr std::chrono::seconds kDefaultPeriod{10};

    // build empty: the whole registry, as the release takes it.
    CSnapshotSaver(std::string path, std::chrono::milliseconds period, Build build = {});
    ~CSnapshotSaver();  // stops
    CSnapshotSaver(const CSnapshotSaver&) = delete;
    CSnapshotSaver& operator=(const CSnapshotSaver&) = delete;

    // Starts the worker (stopping one that runs first); Stop joins it.
    void Start();
    void Stop();

    enum class Pass { Nothing, Unchanged, Written, Failed };
    // One pass of the worker, on the caller's thread.
    Pass SaveIfChanged();

    // The period configured in [PARAMETER] SNAPSHOT_SECONDS (whole seconds, at least 1).
    static std::chrono::milliseconds ConfiguredPeriod();

private:
    static unsigned SaverThread(void* sync);
    void Run();

    std::string m_path;
    std::chrono::milliseconds m_period;
    Build m_build;
    std::vector<unsigned char> m_written;  // the bytes of the last write; only the worker's pass
    CThreadSync<CSnapshotSaver> m_sync{this};
    std::thread* m_thread = nullptr;
};
