// What the test drivers share (pushdrv, cmddrv, histdrv and the run-time probe): the answer
// to the core's Dispatch with the driver's own entries given and every core function taken,
// the module's own file name, comma-separated number lists, pushing values into the core and
// the threads a driver starts on command.
// A static library linked into each driver module, so each has its own copy of the core's
// functions below. Each driver's behaviour stays in its own source.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kel/boundary.h"
#include "kel/dispatch_exchange.h"

namespace kel::testdrv {

// The core's functions, null until the core hands them in through Dispatch.
struct CoreFunctions {
    FnOf<DrvCode::UpdateEquipYC> updateYC = nullptr;
    FnOf<DrvCode::UpdateEquipYX> updateYX = nullptr;
    FnOf<DrvCode::UpdateEquipStatus> updateStatus = nullptr;
    FnOf<DrvCode::UpdateEquipEvent> updateEvent = nullptr;
    FnOf<DrvCode::UpdateEquipEventEx> updateEventEx = nullptr;
    FnOf<DrvCode::ProcExEquipEvent> procExEvent = nullptr;
    FnOf<DrvCode::UpSetParam> upSetParam = nullptr;
    FnOf<DrvCode::GetEquipStatus_BYTE> statusByte = nullptr;
    FnOf<DrvCode::GetYXStatus> getYX = nullptr;
    FnOf<DrvCode::GetYCValue> getYC = nullptr;
    FnOf<DrvCode::GetEquipCount> equipCount = nullptr;
    FnOf<DrvCode::GetEquipNo> equipNo = nullptr;
    FnOf<DrvCode::GetEquipName> equipName = nullptr;
    FnOf<DrvCode::GetValue> getValue = nullptr;
};
extern CoreFunctions core;

// A driver's own entries; a null one is not offered, as if the module lacked it.
struct DriverEntries {
    FnOf<DrvCode::Initialize> initialize = nullptr;
    FnOf<DrvCode::Start> start = nullptr;
    FnOf<DrvCode::Stop> stop = nullptr;
    FnOf<DrvCode::SetParm> setParm = nullptr;
    FnOf<DrvCode::ReleaseAll> releaseAll = nullptr;
    FnOf<DrvCode::Talk> talk = nullptr;
    FnOf<DrvCode::HasEquip> hasEquip = nullptr;
};

// The whole answer of a driver's Dispatch: its entries, the core's functions into core, and
// capabilities for the capability query.
int AnswerDispatch(DispatchRecord* rec, const DriverEntries& entries, std::uint32_t capabilities);

// The file name of the module this code is linked into, without its folder; "" when unknown.
std::string OwnFileName();

// The numbers of a list such as "1.5,2,nan" (strtod of each piece); empty pieces are skipped.
std::vector<double> NumberList(const std::string& text);

// Kind "YC" (list of values), "YX" (list of states) or "STATUS" (one status word, decimal or
// 0x-hex) of one equipment into the core at once, on the caller's thread. What the core's
// function returned; -1 for another kind or one the core has not handed in.
int PushToCore(const std::string& kind, unsigned sta, unsigned equip, const std::string& value);

// Threads a driver starts on command, joined together on its Stop, ReleaseAll or "JOIN".
// Start may be called from any thread; JoinAll joins what was started before it, outside the
// list's lock, so a joined thread may still start another.
class ThreadList {
public:
    template <class Fn>
    void Start(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_threads.emplace_back(std::forward<Fn>(fn));
    }
    void JoinAll();

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

}  // namespace kel::testdrv
