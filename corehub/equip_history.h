// The day-curve checks the history recorder runs on stored curves, free of any equipment:
// whether a stored day curve has one sample for every recording slot, and the merge of a
// curve received from a driver into the stored one. The equipment's own statistics
// operations are CEquip members (equip.h, equip_history.cpp).
// Both run on the recorder's thread with the writer it hands in; "now" is passed so that the
// part of today that counts can be set by tests.
#pragma once

#include <cstdint>
#include <vector>

#include "corehub/datarec/day_curve.h"

class CCurRecordIntoDB;
class CTime;

// The stored day curve of (day's day, sta, equip, yc) as points, and how its read went: Read,
// Absent (no row), Malformed (a length that is not a whole number of points, or more points
// than a day has) or Failed (a store error, or no writer); points is empty unless Read. The
// buffer holds a whole day and one point more, so any recording period fits and a longer
// curve shows.
DayCurveRead ReadStoredDayCurve(CCurRecordIntoDB* curves, const CTime& day, unsigned sta, unsigned equip,
                                unsigned yc, std::vector<DayCurvePoint>& points);
// The same, true only when the curve was read.
bool ReadDayCurve(CCurRecordIntoDB* curves, const CTime& day, unsigned sta, unsigned equip,
                  unsigned yc, std::vector<DayCurvePoint>& points);

// 1 when the stored curve holds exactly one point within 5 s of every slot second 0, period,
// 2 * period, ... up to the last slot: the day's end for a past day, day's own second of the
// day when day is today (by day of the month). 0 otherwise, and without a writer.
int BeCurRecordIntegrity(const CTime& day, unsigned sta, unsigned equip, unsigned yc,
                         int period, CCurRecordIntoDB* curves, const CTime& now);

// Merges len bytes of received points (ascending, 8 bytes each) into the stored day curve:
// every slot up to the last (now's second for today, else the day's end) without a stored
// point within 9 s takes the first received point within 9 s; the merged curve, made of slot
// seconds only, replaces the stored one when a received point was used. A stored curve that
// is absent or malformed counts as empty; one whose read failed is left as it is, since its
// points are unknown. first and next (the caller sets both to -1) bound the part of the day
// the driver filled in. 0 for bad arguments; -1 when the stored curve could not be read or
// the merged one could not be written (first and next then mean nothing); else 1 (stored, or
// nothing to write).
int CurRecordIntegrity(const CTime& day, unsigned sta, unsigned equip, unsigned yc, int period,
                       unsigned len, const unsigned char* received, CCurRecordIntoDB* curves,
                       int& first, int& next, const CTime& now);
