// The relay's door and access-control services (relay_services.h): the door controller's
// record request, whose upload handler holds the equipment's record book rather than the
// equipment (it may be removed or rebuilt before the station posts), and the command packs.
// The records themselves are door_records.cpp, the packs access_sync.cpp.
#include "door_records.h"
#include "equip_base.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station.h"

namespace farstation {

void CRelayServices::DoorRecSyn(const std::shared_ptr<CRemoteStation>& station,
                                CEquipBase& doorGuard)
{
    if (!m_proxy || !station)
        return;
    const int32_t offset = station->Settings().equipNoOffset;
    const std::string request = doorGuard.GetDoorSynCmdPack(offset);
    if (request.empty())
        return;
    std::shared_ptr<CDoorRecBook> book = doorGuard.DoorRecBook();
    m_proxy->upload(station, request,
                    [book, offset](const std::string& body) { book->Store(body, offset); }, {});
}

int CRelayServices::SendCmdPack(const std::shared_ptr<CRemoteStation>& station,
                                const std::string& pack, Fail done)
{
    if (pack.empty() || !m_proxy || !station)
        return 0;
    m_proxy->download(station, R"({"CmdBody":{"Command":"CmdPack"}})", [pack] { return pack; },
                      std::move(done));
    return 1;
}

}  // namespace farstation
