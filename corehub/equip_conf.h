// Run-time equipment configuration: updating, adding and removing equipment while the gateway
// runs ("EQUIPCONF" / "BACKGROUNDEQUIPCONF" with "UPDATE_EQUIP", "ADD_EQUIP", "RMV_EQUIP"),
// moving equipment between driver hosts, restarting current-value recording when its layout
// depends on the changed points, and the item-list helpers that modules issuing these commands
// use as well. An item is a JSON object with "sta_n", "equip_no", optionally "yc_no" or
// "yx_no", and an "update" object of changed columns.
// Threads: the changes run on the delayed-command thread. Each waits while a configuration
// reload is under way, then holds the service lock for its whole length (so it never meets a
// lifecycle step or another change half-done) and the exclusive equipment lock for its item
// loop; drivers are told after the exclusive lock is released.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/equip_conf_items.h"  // the item-list helpers the drivers use too

class CMsgRtn;

// Text forms: 1 when the text is a JSON array and every item was applied, else 0.
int equip_config_update(const std::string& json);
int equip_config_add(const std::string& json);
int equip_config_remove(const std::string& json);

// 1 when every item was applied, else 0.
int equip_config_update(const Json::Value& items);
// The number of equipment added / removed.
int equip_config_add(const Json::Value& items);
int equip_config_remove(const Json::Value& items);

// Binds each item's equipment to the driver host its "update"."communication_drv" names
// (telling the old and new hosts, or making a new host), and hands every other item to the
// equipment's driver as one compact JSON array per equipment ("UPDATE_EQUIP").
void equip_config_update_drv(const Json::Value& items);
// Restarts current-value recording when its storage layout follows the equipment and YC list.
void OnEquipNoYcNoChanged();


// The texts of equipment that failed to reload, kept while the equipment lock is held and
// raised afterwards as "E<sta>_<equip>_<i>" events (level 5, alarm scheme 3, the station as
// source), so the event router never meets the lock its caller holds.
class ReloadFailures {
public:
    void Add(uint32_t sta, uint32_t equip, const CMsgRtn& msgs);
    void Raise() const;

private:
    struct Failed {
        uint32_t sta = 0;
        uint32_t equip = 0;
        std::vector<std::string> texts;
    };
    std::vector<Failed> m_failed;
};

// The equipment query of the core, with the given WHERE clause before its ORDER BY (empty: all
// rows), so a single equipment is read exactly as the start-up load reads it.
std::string EquipQuery(const std::string& where);
