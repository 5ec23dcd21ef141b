// The configuration reload that "BACKGROUNDRELOADCONF" runs: stop the services, reload the
// equipment in place (minor reload) or release and load everything again (full reload), and
// start the services again from the task-queue worker, with a start and an end event; with the
// minor instruction "RESTART" the daemon is asked to end instead. The command entry queues the
// command, sets the delayed-command queue's loading mark and calls BackgroundReloadConf; the
// tails clear the mark. The lifecycle steps reused here are in core_entry.h.
// Threads: BackgroundReloadConf runs on the delayed-command thread, the tails on the task-queue
// worker, each under the service lock throughout and only in the core's life it was asked in
// (CoreLifeMark): once ReleaseAll has begun they clear the marks and do nothing else. A
// run-time equipment change (equip_conf.h) waits while a reload is under way
// (WaitWhileReloading), because between the two halves the drivers and processors are gone.
#pragma once

#include <chrono>
#include <string>

#include "common/database_return.h"

class CDbhold;

// The whole procedure for one "BACKGROUNDRELOADCONF" with its minor instruction: "RESTART" in
// any letter case calls the daemon's exit request (when one was handed in) and nothing else;
// an empty minor with no driver that updates its configuration itself reloads in place; any
// other is a full reload. Returns once the tail is posted to the task queue. Before
// InitCoreHub or after ReleaseAll began it only clears the loading mark.
void BackgroundReloadConf(unsigned station, const std::string& minor);

// The full reload for a core that runs without (a part of) its configuration because the
// database did not answer (a start before it, a full reload during an outage), once the
// database is there (common/database_return.h): with the values in memory, or those of the
// snapshot file when no equipment is loaded. Sets the loading mark itself; false, with nothing
// done, while another reload holds it, and false when the equipment table found no database
// again (the next attempt then reloads again); true once the load ran (an equipment table
// that cannot be read although the database answers is reported, not tried again) or the core
// is released.
bool ReloadOnDatabaseReturn(unsigned station);
// The background wait's outside world for the core: the pool, ConfigMissedDatabase,
// ReloadOnDatabaseReturn for station, the core's log.
CDatabaseReturn::Seams DatabaseReturnSeams(CDbhold* pool, unsigned station);

// Raises the reload-start event "S0_<n>_RLD" (message 111) and stops the services.
void InnerReloadPreStopService();
// True when any driver host says its driver takes run-time configuration changes itself.
bool DrvConfigUpdatable();
// Re-reads the configuration of the equipment already loaded, in place (none is added or
// removed), then binds every linkage rule again. 0.
int EquipReloadConfig(unsigned station);
// The tails, run by the task-queue worker: create the processor manager when there is none
// (minor) or initialise drivers, recording, watch, alarm plug-ins and processors again (full);
// then start the services, raise the end event and clear the loading mark. 0.
int InnerReloadConfigRelated(unsigned station);
int InnerReloadAll(unsigned station);

// True from the start of a reload (not of "RESTART") until its tail has finished.
bool BeReloading();
// Waits until no reload is under way, at most patience; true when none is.
bool WaitWhileReloading(std::chrono::milliseconds patience);
