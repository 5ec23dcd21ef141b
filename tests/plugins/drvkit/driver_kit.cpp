// The shared pieces of the test drivers (driver_kit.h).
#include "driver_kit.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <span>
#include <sstream>

namespace kel::testdrv {

// One instance per module that links the kit; its fields stay null until the core's Dispatch fills
// them through the take entries built in AnswerDispatch.
CoreFunctions core;

int AnswerDispatch(DispatchRecord* rec, const DriverEntries& e, std::uint32_t capabilities)
{
    // 21 slots hold the 7 possible driver entries plus the 14 core functions, so the table never
    // overflows.
    std::array<ExchangeEntry, 21> table{};
    std::size_t n = 0;
    const ExchangeEntry given[] = {
        give<DrvCode::Initialize>(e.initialize), give<DrvCode::Start>(e.start),
        give<DrvCode::Stop>(e.stop),             give<DrvCode::SetParm>(e.setParm),
        give<DrvCode::ReleaseAll>(e.releaseAll), give<DrvCode::Talk>(e.talk),
        give<DrvCode::HasEquip>(e.hasEquip),
    };
    for (const ExchangeEntry& entry : given) {
        // Entries whose given field is zero are left out, so the core sees that entry as absent
        // from the module.
        if (entry.given != 0) {
            table[n++] = entry;
        }
    }
    const ExchangeEntry taken[] = {
        take<DrvCode::UpdateEquipYC>(core.updateYC),
        take<DrvCode::UpdateEquipYX>(core.updateYX),
        take<DrvCode::UpdateEquipStatus>(core.updateStatus),
        take<DrvCode::UpdateEquipEvent>(core.updateEvent),
        take<DrvCode::UpdateEquipEventEx>(core.updateEventEx),
        take<DrvCode::ProcExEquipEvent>(core.procExEvent),
        take<DrvCode::UpSetParam>(core.upSetParam),
        take<DrvCode::GetEquipStatus_BYTE>(core.statusByte),
        take<DrvCode::GetYXStatus>(core.getYX),
        take<DrvCode::GetYCValue>(core.getYC),
        take<DrvCode::GetEquipCount>(core.equipCount),
        take<DrvCode::GetEquipNo>(core.equipNo),
        take<DrvCode::GetEquipName>(core.equipName),
        take<DrvCode::GetValue>(core.getValue),
    };
    // Every take entry goes in, so whatever core functions the core offers land in core.
    for (const ExchangeEntry& entry : taken) {
        table[n++] = entry;
    }
    // Only the n filled slots are passed: a driver with 5 non-null entries gives n = 5 + 14 = 19.
    return answerDispatch(rec, std::span<const ExchangeEntry>(table.data(), n), capabilities);
}

std::string OwnFileName()
{
    // The address of this function lies in the module the kit is linked into.
    Dl_info info{};
    // If the module cannot be found, or it has no file name, the result is the empty string.
    if (dladdr(reinterpret_cast<void*>(&OwnFileName), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    std::string name = info.dli_fname;
    const std::size_t slash = name.rfind('/');
    // "/a/b/libpush.so" becomes "libpush.so"; a name with no slash is returned unchanged.
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<double> NumberList(const std::string& text)
{
    std::vector<double> out;
    std::stringstream in(text);
    // "1,,2" splits into "1", "" and "2" and yields {1, 2}; a piece strtod cannot read yields 0.
    for (std::string piece; std::getline(in, piece, ',');) {
        if (!piece.empty()) {
            out.push_back(std::strtod(piece.c_str(), nullptr));
        }
    }
    return out;
}

int PushToCore(const std::string& kind, unsigned sta, unsigned equip, const std::string& value)
{
    if (kind == "YC" && core.updateYC != nullptr) {
        const std::vector<double> d = NumberList(value);
        // Each double is narrowed to float for the core's YC array.
        std::vector<float> v(d.begin(), d.end());
        return core.updateYC(sta, equip, v.data(), static_cast<unsigned>(v.size()));
    }
    if (kind == "YX" && core.updateYX != nullptr) {
        const std::vector<double> d = NumberList(value);
        std::vector<unsigned char> v(d.begin(), d.end());
        return core.updateYX(sta, equip, v.data(), static_cast<unsigned>(v.size()));
    }
    if (kind == "STATUS" && core.updateStatus != nullptr) {
        // Base 0 accepts decimal, 0x-prefixed hex, and leading-zero octal.
        return core.updateStatus(sta, equip, static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 0)));
    }
    return -1;
}

void ThreadList::JoinAll()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The member list is emptied by the swap, so a later JoinAll does not join these threads
        // again.
        threads.swap(m_threads);
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

}  // namespace kel::testdrv
