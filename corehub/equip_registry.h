// The equipment registry (EquipArray, kept sorted by station and equipment number) and the
// read API that the core hands to driver, processor and alarm plug-ins: station and
// equipment status words, counts, numbers and names, point values with their status words,
// point existence and the package of standing alarms. Also the operations that change the
// registry and bind driver hosts. The lists themselves are declared in core_globals.h; the
// equipment lock belongs to the application object (core_app.h).
// Threads: functions whose name starts with "_" (and detachEquip, allocateDrv) expect the
// caller to hold the equipment lock (shared for look-ups, exclusive for changes); the others
// take it shared themselves and may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>

#include "corehub/core_app.h"
#include "corehub/core_globals.h"

namespace sql {
class ResultSet;
class Statement;
}
class CDrvIf;
class CEquip;
class CEquipConfigSource;
struct EquipRow;
class CSetParmRecord;

// ---- under the caller's lock ------------------------------------------------------------
// The equipment with that key, or null: a bisection over the sorted registry; no allocation.
CEquip* _getEquip(uint32_t sta, uint32_t equip);
// Sorts the registry by (station, equipment).
void _SortEquip();
// Takes the equipment out of the registry (detaching it from its driver host) and returns it
// for the caller to delete; null when absent.
CEquip* _rmvEquip(uint32_t sta, uint32_t equip);
// Unbinds the equipment from the host and tells the host to forget it. Null.
CDrvIf* detachEquip(CDrvIf* drv, CEquip* e);
// A new driver host for the module bound to the equipment (started when start is non-zero),
// or null when the driver failed to initialise (the equipment then has the unknown state).
CDrvIf* allocateDrv(const std::string& name, CEquip* e, int start);
// Creates the equipment from the row, appends it to the registry first, and loads it; load
// messages become level-6 events. The caller holds the lock exclusively.
CEquip* _loadEquip(sql::Statement* statement, sql::ResultSet* row);
// The same from a row already read, with the point, command and rule rows from source.
CEquip* _loadEquip(const EquipRow& row, CEquipConfigSource& source);
// InitSubstruct of every equipment, in registry order.
void _InitEquipSubstruct();
// Command records by number, by the YC they write, and by the YX state they drive to.
CSetParmRecord* _getSetParm(uint32_t sta, uint32_t equip, uint32_t setNo);
CSetParmRecord* _getSetParmYC(uint32_t sta, uint32_t equip, uint32_t yc);
CSetParmRecord* _getSetParmYX(uint32_t sta, uint32_t equip, uint32_t yx, unsigned state);

// ---- taking the lock themselves ---------------------------------------------------------
// The equipment with its accessing counter raised (the caller ends with decAccessing), or null.
CEquip* GetEquip(uint32_t sta, uint32_t equip);
CEquip* GetEquipByIndex(uint32_t index);

// Calls fn(CEquip*) once, with null for an absent equipment, under the shared lock.
template <class Fn>
void forEquip(uint32_t sta, uint32_t equip, Fn&& fn)
{
    EquipReadGuard lock;
    fn(_getEquip(sta, equip));
}
// Calls fn(CEquip*) for every equipment in registry order, under the shared lock.
template <class Fn>
void forEachEquip(Fn&& fn)
{
    EquipReadGuard lock;
    for (CEquip* e : EquipArray) {
        fn(e);
    }
}

// ---- the read API handed to plug-ins ----------------------------------------------------
uint32_t GetStaStatus(unsigned sta);
unsigned char GetStaStatus_BYTE(unsigned sta);
int GetEquipCount(unsigned sta);
uint32_t GetEquipStatus(unsigned sta, unsigned equip);
unsigned char GetEquipStatus_BYTE(unsigned sta, unsigned equip);
unsigned GetEquipNo(unsigned sta, unsigned index);
int GetEquipName(unsigned sta, unsigned equip, char* buffer, unsigned size);
int GetYCValue(unsigned sta, unsigned equip, unsigned yc, float& value);
int GetYXStatus(unsigned sta, unsigned equip, unsigned yx, int& state);
int YCExist(unsigned sta, unsigned equip, unsigned yc, int& writable);
int YXExist(unsigned sta, unsigned equip, unsigned yx, int& writable);
// The standing alarms of every equipment whose alarm scheme shares a bit with mask, as one
// compact JSON array. 1 when there was something to report: the text and a terminating zero
// are copied when the text is shorter than length; length is set to the text's length either
// way. 0 and length untouched when there is nothing.
int GetEventPackage(long mask, unsigned char* buffer, unsigned& length);
