// Where a driver sends an "EQUIPCONF" "UPDATE_EQUIP" for one of its equipment: to the link
// that holds it, which rebuilds the equipment in place, or, when the change list takes it to
// another link (a new port or address: the driver's own rule), to that link through the
// driver's addEquip, the old link losing it by a queued removal or, when it held nothing else,
// being stopped and deleted by the manager without its lock. Runs on the caller's thread
// under the link manager's mutex (see communic_manager.h).
#pragma once

#include <json/value.h>

#include <string>

#include "common/equip_conf_items.h"

// moves(link, items): whether the change list takes the equipment away from link.
// add(no): adds equipment no from its row to the link of its address; true when added.
// addUnowned: an equipment no link holds is added from its row (else the update is refused).
// Returns whether a link took the update.
template <class Manager, class Moves, class Add>
bool RouteEquipUpdate(Manager& mgr, unsigned equip, const std::string& value, bool addUnowned,
                      Moves moves, Add add)
{
    bool taken = false;
    mgr.forEquipOwner(equip, [&](auto* link) {
        if (link == nullptr) {
            if (addUnowned)
                taken = add(equip);
            return false;
        }
        Json::Value items;
        ParseEquipConfItems(value, items);
        if (moves(*link, items)) {
            // Run-time values are not carried over to the new link.
            const bool alone = link->EquipCount() == 1;
            if (!alone)
                link->AddSetParm(equip, "EQUIPCONF", "RMV_EQUIP", value);
            const unsigned newNo = getEquipConfUpdateEquipNo(items);
            taken = add(newNo != 0 ? newNo : equip);
            return alone;
        }
        taken = link->AddSetParm(equip, "EQUIPCONF", "UPDATE_EQUIP", value);
        return false;
    });
    return taken;
}
