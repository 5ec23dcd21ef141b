// Short forms for the simulator's JSON arguments in the station link's tests.
#pragma once

#include <json/json.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "station_sim_peer.h"

namespace farstation_test {

// An object of the given members.
inline Json::Value J(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

// [[a, b], ...] from pairs.
inline Json::Value Pairs(const std::vector<std::pair<uint32_t, uint32_t>>& pairs)
{
    Json::Value a(Json::arrayValue);
    for (const auto& p : pairs)
        a.append(UIntArray({p.first, p.second}));
    return a;
}

// A JSON array of floats.
inline Json::Value Floats(const std::vector<double>& values)
{
    Json::Value a(Json::arrayValue);
    for (double v : values)
        a.append(v);
    return a;
}

// The object with more members.
inline Json::Value With(Json::Value v, std::initializer_list<std::pair<const char*, Json::Value>> more)
{
    for (const auto& m : more)
        v[m.first] = m.second;
    return v;
}

}  // namespace farstation_test
