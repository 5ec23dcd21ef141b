// The checks and answer helpers of the web plug-in's routes, for the route table
// (web_routes.cpp) and for the handlers other parts put into it (web_extensions.h): the four
// refusal answers, the session of a request's token, the administrator test, the client's
// address and the JSON answer.
// Threads: HTTP workers; they reach the running manager through realTimeMng().
#pragma once

#include <string>

#include "httpkit/http_types.h"

namespace webface {

class CRealTimeMng;

// The refusals: 400 "bad request", 401 "unauthorized", 404 "not found", 500 "internal server
// error".
httpkit::HttpError BadRequest();
httpkit::HttpError Unauthorized();
httpkit::HttpError NotFound();
httpkit::HttpError InternalError();

// The running manager; 401 while there is none.
CRealTimeMng& RequireManager();
// The number of the session that issued the request's "token". An empty token raises
// emptyStatus (400 for the event routes, else 401), a token no session issued 401; text the
// Base64 reader rejects raises its std::runtime_error, which the kit answers 500.
unsigned RequireToken(const httpkit::Request& req, int emptyStatus = 401);
// Token and administrator ("usr" must own the session and hold admin-role bit 0); else 401.
void RequireAdmin(const httpkit::Request& req);
// "Content-Type: application/json" and the text as the body.
void WriteJson(httpkit::Response& res, const std::string& text);
// The connection's peer; the "x-forwarded-ip" header counts only from a peer on this host
// (a local proxy), so a direct client cannot name another address.
std::string ClientAddress(const httpkit::Request& req);

}  // namespace webface
