// Clusters of equipment with equal curve-recorded YC sets, their digest and the TDengine
// names derived from it (super tables, sub-tables, columns). The schema step that uses them
// is in tdeng_engine.cpp, the writer in tdeng_writer.cpp.
#include "corehub/datarec/equip_cluster.h"

#include <algorithm>

#include "common/crc16.h"
#include "common/digest.h"
#include "common/string_util.h"

// ---- CTableDigest -----------------------------------------------------------------------

CTableDigest::CTableDigest(std::string table, unsigned equip, std::vector<unsigned> ycs)
    : m_table(std::move(table)), m_equip(equip), m_ycs(std::move(ycs))
{
}

// Only the first and last column bound the test, which relies on m_ycs being ascending: with
// columns {3, 7}, yc 5 passes as well as 3 and 7.
bool CTableDigest::isMember(unsigned equip, unsigned yc) const
{
    return equip == m_equip && !m_ycs.empty() && yc >= m_ycs.front() && yc <= m_ycs.back();
}

// With columns {3, 7} and i = 1, yc 9 is pending and yc 5 is not; an i at or past the column count
// is never pending.
bool CTableDigest::isYCPending(unsigned yc, unsigned i) const
{
    return i < m_ycs.size() && yc >= m_ycs[i];
}

bool CTableDigest::isYCJustPending(unsigned yc, unsigned i) const
{
    return i < m_ycs.size() && yc == m_ycs[i];
}

// ---- CEquipCluster ----------------------------------------------------------------------

CEquipCluster::CEquipCluster(unsigned equip, std::vector<unsigned> ycs) : m_ycs(std::move(ycs))
{
    // Sorting here gives containYC its binary search, and gives parts and the digest their
    // ascending order, whatever order the caller passed.
    std::sort(m_ycs.begin(), m_ycs.end());
    m_equips.insert(equip);
}

bool CEquipCluster::containYC(unsigned yc) const
{
    return std::binary_search(m_ycs.begin(), m_ycs.end(), yc);
}

bool CEquipCluster::containEquip(unsigned equip) const
{
    return m_equips.count(equip) != 0;
}

void CEquipCluster::addEquip(unsigned equip)
{
    m_equips.insert(equip);
}

bool CEquipCluster::same(const std::vector<unsigned>& list) const
{
    // Equal size plus each listed YC found by binary search: with {1, 2, 3} in the cluster, {3, 2,
    // 1} matches while {1, 2} does not.
    if (list.size() != m_ycs.size())
        return false;
    return std::all_of(list.begin(), list.end(), [this](unsigned yc) { return containYC(yc); });
}

// ---- digest and names -------------------------------------------------------------------

std::string calcClusterDigest(const std::vector<unsigned>& sortedYcs)
{
    // An empty list yields an empty digest, and getClusterDigest then computes it again on each
    // call because its cache test is emptiness.
    if (sortedYcs.empty())
        return std::string();
    const unsigned n = static_cast<unsigned>(sortedYcs.size());
    uint16_t crc = 0xFFFF;
    crc = AccumulateCRC(crc, sortedYcs.front());
    crc = AccumulateCRC(crc, sortedYcs.back());
    crc = AccumulateCRC(crc, n);
    // Each YC is laid out least significant byte first, so the MD5 input does not depend on the
    // host's byte order.
    std::vector<unsigned char> bytes(4 * static_cast<size_t>(n));
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(sortedYcs[i] >> (8 * b));
    const std::string md5 = MD5(bytes.data(), bytes.size()).toString();
    // Four hex digits of the CRC plus 16 of the 32 MD5 hex digits, starting at offset 8, make the
    // 20 characters.
    return string_format("%.4x%s", static_cast<unsigned>(crc), md5.substr(8, 16).c_str());
}

const std::string& CEquipCluster_tdeng::getClusterDigest()
{
    if (m_digest.empty())
        m_digest = calcClusterDigest(m_ycs);
    return m_digest;
}

std::string CEquipCluster_tdeng::getSTableName(int part)
{
    // Part numbers are appended in hex without padding: part 10 gives "st" + digest + "a", while
    // an unsplit cluster has no suffix.
    if (part < 0)
        return "st" + getClusterDigest();
    return string_format("st%s%x", getClusterDigest().c_str(), static_cast<unsigned>(part));
}

std::string CEquipCluster_tdeng::getTableName(unsigned equip, int part)
{
    if (part < 0)
        return string_format("t%u_%s", equip, getClusterDigest().c_str());
    return string_format("t%u_%s%x", equip, getClusterDigest().c_str(), static_cast<unsigned>(part));
}

std::string CEquipCluster_tdeng::getFieldName(unsigned yc)
{
    return string_format("c%u", yc);
}

std::vector<CEquipCluster_tdeng::Part> CEquipCluster_tdeng::parts() const
{
    const size_t n = m_ycs.size();
    // Example: 4500 YCs give part 0 as [0, 2000), part 1 as [2000, 4000) and part 2 as [4000,
    // 4500); 2000 or fewer give the single part -1.
    if (n <= kColumnLimit)
        return {Part{-1, 0, n}};
    std::vector<Part> out;
    for (size_t begin = 0, i = 0; begin < n; begin += kColumnLimit, ++i)
        out.push_back(Part{static_cast<int>(i), begin, std::min(begin + kColumnLimit, n)});
    return out;
}

std::vector<unsigned> CEquipCluster_tdeng::partYcs(const Part& p) const
{
    return std::vector<unsigned>(m_ycs.begin() + static_cast<long>(p.begin),
                                 m_ycs.begin() + static_cast<long>(p.end));
}

int CEquipCluster_tdeng::getSTable(STableMap& out)
{
    int count = 0;
    // An entry already in out under the same name is overwritten; the count is this cluster's
    // parts, not how much the map grew.
    for (const Part& p : parts()) {
        out[getSTableName(p.number)] = partYcs(p);
        ++count;
    }
    return count;
}

int CEquipCluster_tdeng::getTable(SubTableMap& out)
{
    int count = 0;
    const std::vector<Part> all = parts();
    // One sub-table per equipment and part: 3 equipment in a cluster split into 3 parts give 9
    // entries.
    for (unsigned equip : m_equips)
        for (const Part& p : all) {
            out[getTableName(equip, p.number)] =
                SubTableSpec{equip, getSTableName(p.number), partYcs(p)};
            ++count;
        }
    return count;
}

std::unique_ptr<CTableDigest> CEquipCluster_tdeng::getTableForYC(unsigned equip, unsigned yc)
{
    // The containYC check makes sure yc is a real column, so the range test over each part's first
    // and last YC below picks the part holding it.
    if (!containEquip(equip) || !containYC(yc))
        return nullptr;
    for (const Part& p : parts())
        if (yc >= m_ycs[p.begin] && yc <= m_ycs[p.end - 1])
            return std::make_unique<CTableDigest>(getTableName(equip, p.number), equip, partYcs(p));
    return nullptr;
}

// ---- CEquipClusterMng -------------------------------------------------------------------

CEquipClusterMng::CEquipClusterMng(const EquipYcList& list)
{
    std::vector<unsigned> ycs;
    // Collects the YCs of one run of equal equipment numbers and hands the run over when the next
    // pair changes equipment or the list ends: (1,5), (1,6), (2,5) gives addEquip(1, {5, 6}) then
    // addEquip(2, {5}).
    for (size_t i = 0; i < list.size(); ++i) {
        ycs.push_back(list[i].second);
        if (i + 1 == list.size() || list[i + 1].first != list[i].first) {
            addEquip(list[i].first, ycs);
            ycs.clear();
        }
    }
}

CEquipClusterMng::~CEquipClusterMng()
{
    release();
}

bool CEquipClusterMng::addEquip(unsigned equip, const std::vector<unsigned>& ycs)
{
    // A linear scan over the clusters in creation order; both paths return true.
    for (auto& cluster : m_clusters)
        if (cluster->same(ycs)) {
            cluster->addEquip(equip);
            return true;
        }
    m_clusters.push_back(std::make_unique<CEquipCluster_tdeng>(equip, ycs));
    return true;
}

int CEquipClusterMng::getSTable(STableMap& out)
{
    int count = 0;
    for (auto& cluster : m_clusters)
        count += cluster->getSTable(out);
    return count;
}

int CEquipClusterMng::getTable(SubTableMap& out)
{
    int count = 0;
    for (auto& cluster : m_clusters)
        count += cluster->getTable(out);
    return count;
}

std::unique_ptr<CTableDigest> CEquipClusterMng::getTableForYC(unsigned equip, unsigned yc)
{
    // The first cluster holding both the equipment and the yc answers.
    for (auto& cluster : m_clusters)
        if (auto table = cluster->getTableForYC(equip, yc))
            return table;
    return nullptr;
}

void CEquipClusterMng::release()
{
    // Destroys every cluster; afterwards lookups give null and the table counts are zero until
    // addEquip runs again.
    m_clusters.clear();
}
