// The command route "/setparm": a web client hands the core one or more set-parameter
// commands. The route (web_routes.cpp) takes the user from the request's session; here each
// element is prepared (station defaulting, the "EVTPROCDESCR" record), checked against the
// session's rights and handed to the core's command entry (callback 6). The core itself
// refuses an equipment command without the user's write right; a system command (equipment 0)
// or "OUTPUT_MESSAGE" needs an administrator here, except "EVTPROCDESCR" for an event the
// session may see. A refused element answers {"ACK":0} and is not sent.
// Threads: HTTP workers, without the session lock (the core's entry may take a while).
#pragma once

#include <string>

namespace webface {

struct CUsrRights;

// {"setparms":[{"setparm":{"ACK":0|1,...}}...]} for the well-formed elements of body, in
// order; "" for a body without a non-empty "setparms" array or without a well-formed element.
// localSta replaces a station 0 where the command names the local station.
std::string AckSetParm(const std::string& body, const std::string& user, const CUsrRights& rights, unsigned localSta);

}  // namespace webface
