// The two readers of a "/equipvalue" request (see equip_value_query.h). The scan exists for
// speed: the value tree of a request of ten equipment with 32 points each costs more than the
// rest of its answer, so the plain form is read directly and only other texts take the tree.
#include "equip_value_query.h"

#include <algorithm>
#include <cstdint>

namespace webface {

namespace {

// Appends the unsigned members of list (when it is an array) to points; the range they fill.
void AppendNumbers(const Json::Value& list, std::vector<unsigned>& points, size_t& begin, size_t& end)
{
    begin = points.size();
    if (list.isArray())
        for (const Json::Value& v : list)
            if (v.isUInt())
                points.push_back(v.asUInt());
    end = points.size();
}

// A cursor over the plain form; each step skips JSON's white space first.
class Scan {
public:
    explicit Scan(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    bool take(char c)
    {
        space();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // A member name without escapes, and its colon.
    bool name(std::string_view& out)
    {
        if (!take('"'))
            return false;
        const char* begin = m_p;
        while (m_p != m_end && *m_p != '"') {
            if (*m_p == '\\')
                return false;
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        out = std::string_view(begin, static_cast<size_t>(m_p - begin));
        ++m_p;
        return take(':');
    }

    // Decimal digits without a leading zero (0 itself aside) that fit 32 bits, not followed by
    // a fraction or an exponent.
    bool number(unsigned& out)
    {
        space();
        const char* begin = m_p;
        uint64_t n = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            n = n * 10 + static_cast<unsigned>(*m_p - '0');
            if (n > UINT32_MAX)
                return false;
            ++m_p;
        }
        if (m_p == begin || (*begin == '0' && m_p - begin > 1))
            return false;
        if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            return false;
        out = static_cast<unsigned>(n);
        return true;
    }

    // [n, ...] or [], appended to points.
    bool numbers(std::vector<unsigned>& points, size_t& begin, size_t& end)
    {
        begin = points.size();
        if (!take('['))
            return false;
        if (!take(']')) {
            do {
                unsigned n = 0;
                if (!number(n))
                    return false;
                points.push_back(n);
            } while (take(','));
            if (!take(']'))
                return false;
        }
        end = points.size();
        return true;
    }

    bool atEnd()
    {
        space();
        return m_p == m_end;
    }

private:
    void space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
    }

    const char* m_p;
    const char* m_end;
};

// The members of one "equip" object, after its opening brace, through its closing one. An
// object without "no" is read and left out, as the tree's reader skips it.
bool ScanEquip(Scan& scan, EquipValueQuery& query)
{
    EquipValueQuery::Equip equip;
    bool no = false, yc = false, yx = false;
    if (!scan.take('}')) {
        do {
            std::string_view member;
            if (!scan.name(member))
                return false;
            if (member == "no") {
                if (no || !scan.number(equip.no))
                    return false;
                no = true;
            } else if (member == "yc") {
                if (yc || !scan.numbers(query.points, equip.ycBegin, equip.ycEnd))
                    return false;
                yc = true;
            } else if (member == "yx") {
                if (yx || !scan.numbers(query.points, equip.yxBegin, equip.yxEnd))
                    return false;
                yx = true;
            } else {
                return false;
            }
        } while (scan.take(','));
        if (!scan.take('}'))
            return false;
    }
    if (no)
        query.equips.push_back(equip);  // an absent list is the empty range 0-0
    return true;
}

bool SameRange(const std::vector<unsigned>& a, size_t aBegin, size_t aEnd, const std::vector<unsigned>& b,
               size_t bBegin, size_t bEnd)
{
    return std::equal(a.begin() + static_cast<long>(aBegin), a.begin() + static_cast<long>(aEnd),
                      b.begin() + static_cast<long>(bBegin), b.begin() + static_cast<long>(bEnd));
}

}  // namespace

bool EquipValueQuery::operator==(const EquipValueQuery& o) const
{
    if (equips.size() != o.equips.size())
        return false;
    for (size_t i = 0; i < equips.size(); ++i) {
        const Equip& a = equips[i];
        const Equip& b = o.equips[i];
        if (a.no != b.no || !SameRange(points, a.ycBegin, a.ycEnd, o.points, b.ycBegin, b.ycEnd) ||
            !SameRange(points, a.yxBegin, a.yxEnd, o.points, b.yxBegin, b.yxEnd))
            return false;
    }
    return true;
}

bool EquipValueQueryFromJson(const Json::Value& root, EquipValueQuery& query)
{
    query = EquipValueQuery();
    return ForEquipElements(root, [&](unsigned no, const Json::Value& e) {
        EquipValueQuery::Equip equip;
        equip.no = no;
        AppendNumbers(e["yc"], query.points, equip.ycBegin, equip.ycEnd);
        AppendNumbers(e["yx"], query.points, equip.yxBegin, equip.yxEnd);
        query.equips.push_back(equip);
    });
}

bool ScanEquipValueQuery(std::string_view text, EquipValueQuery& query)
{
    query = EquipValueQuery();
    Scan scan(text);
    std::string_view member;
    if (!scan.take('{') || !scan.name(member) || member != "equips" || !scan.take('[') || scan.take(']'))
        return false;
    do {
        if (!scan.take('{') || !scan.name(member) || member != "equip" || !scan.take('{') || !ScanEquip(scan, query) ||
            !scan.take('}'))
            return false;
    } while (scan.take(','));
    return scan.take(']') && scan.take('}') && scan.atEnd();
}

}  // namespace webface
