// What a "/equipvalue" request asks for: the equipment numbers in the order given, each with
// its YC and YX numbers. Two readers give the same query: the JSON value tree of the request,
// and a direct scan of the plain form clients send, which asks for the tree whenever the text
// is anything else. The answer is written in equip_requests.cpp.
// Threads: any; a query belongs to its caller.
#pragma once

#include <json/value.h>

#include <string_view>
#include <vector>

namespace webface {

// Each element of root's "equips" that is an object with an "equip" object whose "no" is
// unsigned: fn(no, equip object), in order; other elements are skipped. False (and no call)
// when "equips" is not a non-empty array. The equipment requests walk their requests so.
template <class Fn>
bool ForEquipElements(const Json::Value& root, Fn fn)
{
    const Json::Value& equips = root["equips"];
    if (!equips.isArray() || equips.empty())
        return false;
    for (const Json::Value& element : equips) {
        if (!element.isObject())
            continue;
        const Json::Value& e = element["equip"];
        if (e.isObject() && e["no"].isUInt())
            fn(e["no"].asUInt(), e);
    }
    return true;
}

struct EquipValueQuery {
    struct Equip {
        unsigned no = 0;
        // Ranges of points: [ycBegin, ycEnd) and [yxBegin, yxEnd).
        size_t ycBegin = 0, ycEnd = 0, yxBegin = 0, yxEnd = 0;
    };
    std::vector<Equip> equips;
    std::vector<unsigned> points;

    // The same equipment with the same points in the same order (wherever they are stored).
    bool operator==(const EquipValueQuery& o) const;
};

// From the request's value tree: every element of "equips" (a non-empty array) that is an
// object with an "equip" object whose "no" is unsigned, with the unsigned members of its "yc"
// and "yx" arrays; other elements and members are skipped. False when "equips" is not a
// non-empty array.
bool EquipValueQueryFromJson(const Json::Value& root, EquipValueQuery& query);

// The same query straight from the text, for {"equips":[{"equip":{"no":N,"yc":[...],"yx":[...]}},...]}
// with JSON's white space, members of "equip" in any order, each at most once, and plain
// decimal numbers that fit 32 bits. Anything else (other members, repeated ones, strings,
// signs, fractions, escapes, comments, an empty "equips", trailing text) gives false, and the
// caller reads the value tree instead.
bool ScanEquipValueQuery(std::string_view text, EquipValueQuery& query);

}  // namespace webface
