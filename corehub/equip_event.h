// How the equipment model raises its events: one record of fields (EquipEvent) handed to the
// event router's field form on the caller's thread. Every event of the equipment, its points
// and the driver host's callbacks goes through RaiseEquipEvent, so the fields of an event are
// set in one place.
// A test may install a tap that receives the events instead of the router.
// Threads: any thread; the tap is set by tests while no value road runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/string_util.h"

class CMonitorPoint;
class CSetParmItem;
class CTime;

struct EquipEvent {
    const CMonitorPoint* source = nullptr;  // null: routed but never stored
    std::string identify;
    uint8_t level = 1;
    const CTime* time = nullptr;            // null: now
    std::string text;
    std::string scene;
    std::string proc;
    uint32_t scheme = 0;
    uint32_t flag = 0;
    std::vector<CSetParmItem*>* items = nullptr;  // taken over by the event; left empty
};

// Routes the event (CEventProc::ProcEvent, field form) on the caller's thread.
void RaiseEquipEvent(const EquipEvent& ev);

// A tap that receives every event instead of the router (tests); null removes it. The tap
// sees the items and must leave them in the list (the raiser deletes what is left).
using EquipEventTap = std::function<void(const EquipEvent&)>;
void SetEquipEventTap(EquipEventTap tap);

// Raises a point's state event with one command item per rule of the point's alarm list
// (alarmList) or restore list attached, each expecting `expected`; deletes what is left.
class CPointTriggers;
void RaisePointStateEvent(EquipEvent ev, const CPointTriggers& triggers, bool alarmList,
                          const std::string& expected);

// The repeat rule of a standing point alarm. Due when the whole minutes since the onset of the
// raw condition (changeTicks, point clock) reach repeatMinutes times the reports so far (a
// 32-bit product); never with repeatMinutes 0.
bool RepeatDue(const std::atomic<int64_t>& changeTicks, const std::atomic<uint32_t>& reports,
               int32_t repeatMinutes);
// Counts one more report and raises ev as the repeat: from the second report on its text
// becomes catalogue text 144 around it and its level rises by 2 (at most 7). An onset that
// lies ahead of the clock is pulled back to now and the count to 1.
void RaiseRepeat(std::atomic<int64_t>& changeTicks, std::atomic<uint32_t>& reports, EquipEvent ev);

// A standing alarm as a new event (the caller owns it): the current time and flag word 0.
class CEventItem;
CEventItem* NewStandingAlarm(const std::string& identify, uint8_t level, uint32_t scheme,
                             const std::string& text, const std::string& scene, const std::string& proc);

// Flag word of a point or equipment event: type, phase, open, high and low level.
uint32_t EventFlag(uint32_t type, bool phase, bool open, uint8_t high, uint8_t low);
