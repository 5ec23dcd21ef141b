// The station services without a relay: nothing is forwarded and no step does anything
// (station_services.h).
#include "station_services.h"

namespace farstation {

CStationServices::~CStationServices() = default;

bool CStationServices::Forward(const std::shared_ptr<CRemoteStation>&, const std::string&,
                               const std::string&, Reply, Fail)
{
    return false;
}

void CStationServices::OfferTimerSyn(CRemoteStationMng&) {}

void CStationServices::CfgSynchrUp(CRemoteStationMng&, const std::shared_ptr<CRemoteStation>&, bool)
{
}

void CStationServices::CfgSynchrDown(CRemoteStationMng&, const std::shared_ptr<CRemoteStation>&, bool)
{
}

void CStationServices::DoorRecSyn(const std::shared_ptr<CRemoteStation>&, CEquipBase&) {}

int CStationServices::SendCmdPack(const std::shared_ptr<CRemoteStation>&, const std::string&, Fail)
{
    return 0;
}

}  // namespace farstation
