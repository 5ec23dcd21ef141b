// The recording test driver's value streams for the pair's replication figures: a pusher that
// changes YC values at a set rate over many points, each value the wall-clock millisecond of
// its change, and a watcher that polls the core's values and notes when each point changed.
// Both run on threads of their own; Dump stops them and writes what they noted to a file.
// The driver's datagram control (runtime_probe_driver.cpp) starts and dumps them.
#pragma once

#include <string>

namespace kel::testdrv {

// The wall clock in milliseconds modulo 10,000,000: exact in a float, the same in every
// process of the machine.
unsigned StreamClockMs();

// Starts changing values: points 1..points of equipment first..first+count-1, perSecond
// changes a second in round-robin order, pushed through the core's updateYC on sta.
// False when a stream already runs or the numbers are out of range.
bool StartValuePush(unsigned sta, unsigned first, unsigned count, unsigned points, unsigned perSecond);
// Starts watching the same kind of point range every periodMs milliseconds.
bool StartValueWatch(unsigned sta, unsigned first, unsigned count, unsigned points, unsigned periodMs);
// Stops both and writes one line per record, "P <point> <ms>" for a change pushed and
// "W <point> <value> <ms>" for a change seen (point: 0-based over the range); the number of
// lines, or -1 when the file could not be written.
long DumpValueStreams(const std::string& path);
// Stops both without writing (the driver's Stop and ReleaseAll).
void StopValueStreams();

}  // namespace kel::testdrv
