// The route checks and answer helpers (see route_checks.h).
#include "route_checks.h"

#include <arpa/inet.h>

#include "auth_mng.h"
#include "real_time_mng.h"

namespace webface {

namespace {

bool Loopback(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace

httpkit::HttpError BadRequest()
{
    return httpkit::HttpError::bad_request("bad request");
}

httpkit::HttpError Unauthorized()
{
    return httpkit::HttpError::unauthorized("unauthorized");
}

httpkit::HttpError NotFound()
{
    return httpkit::HttpError::not_found("not found");
}

httpkit::HttpError InternalError()
{
    return httpkit::HttpError::internal_server_error("internal server error");
}

CRealTimeMng& RequireManager()
{
    CRealTimeMng* mng = realTimeMng();
    if (mng == nullptr || mng->GetAuthMng() == nullptr)
        throw Unauthorized();
    return *mng;
}

unsigned RequireToken(const httpkit::Request& req, int emptyStatus)
{
    const std::string token = req.header("token");
    if (token.empty())
        throw httpkit::HttpError(emptyStatus, emptyStatus == 400 ? "bad request" : "unauthorized");
    unsigned number = 0;
    // Every lookup result other than Found is answered 401.
    if (RequireManager().GetAuthMng()->FindToken(token, number) != CAuthMng::TokenLookup::Found)
        throw Unauthorized();
    return number;
}

void RequireAdmin(const httpkit::Request& req)
{
    const unsigned number = RequireToken(req);
    if (!RequireManager().isAdmin(req.header("usr"), number))
        throw Unauthorized();
}

void WriteJson(httpkit::Response& res, const std::string& text)
{
    res.setHeader("Content-Type", "application/json");
    res.write(text);
}

std::string ClientAddress(const httpkit::Request& req)
{
    const std::string forwarded = req.header("x-forwarded-ip");
    // The forwarded header is used only when it is non-empty and the direct peer is loopback;
    // otherwise the peer address stands.
    if (!forwarded.empty() && Loopback(req.peerAddress()))
        return forwarded;
    return req.peerAddress();
}

}  // namespace webface
