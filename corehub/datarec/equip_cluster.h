// The TDengine layout of YC history: equipment with the same set of curve-recorded YCs share
// one cluster, whose super table is named after a digest of that set, so that any module
// that knows the (equipment, YC) list computes the same table and column names without
// asking the server. A cluster of more than 2000 YCs is split into parts of 2000 columns.
// CTableDigest is what the sample writer needs of one sub-table. The schema step that creates
// and drops the tables is in tdeng_engine.cpp. Objects here are used by one thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corehub/datarec/history_engine.h"

// One sub-table: its name, equipment and ascending YC columns (after "ts").
class CTableDigest {
public:
    CTableDigest(std::string table, unsigned equip, std::vector<unsigned> ycs);
    virtual ~CTableDigest() = default;

    const std::string& getTable() const { return m_table; }
    unsigned equip() const { return m_equip; }
    unsigned count() const { return static_cast<unsigned>(m_ycs.size()); }
    unsigned ycAt(unsigned i) const { return m_ycs[i]; }
    // Same equipment and yc within the first and last YC (a range test).
    bool isMember(unsigned equip, unsigned yc) const;
    // i is a column and yc is not before it.
    bool isYCPending(unsigned yc, unsigned i) const;
    // i is a column and yc is its YC.
    bool isYCJustPending(unsigned yc, unsigned i) const;

private:
    std::string m_table;
    unsigned m_equip;
    std::vector<unsigned> m_ycs;
};

// A super table (or one part of a split cluster): name -> its YC columns.
using STableMap = std::map<std::string, std::vector<unsigned>>;
// A sub-table: name -> its equipment, super table and YC columns (tags: equipment, first and
// last YC).
struct SubTableSpec {
    unsigned equip = 0;
    std::string stable;
    std::vector<unsigned> ycs;
};
using SubTableMap = std::map<std::string, SubTableSpec>;

class CEquipCluster {
public:
    // The YC list is kept sorted ascending.
    CEquipCluster(unsigned equip, std::vector<unsigned> ycs);
    virtual ~CEquipCluster() = default;

    bool containYC(unsigned yc) const;
    bool containEquip(unsigned equip) const;
    void addEquip(unsigned equip);
    // list has as many numbers as this cluster and each of them is one of its YCs.
    bool same(const std::vector<unsigned>& list) const;

    const std::vector<unsigned>& ycs() const { return m_ycs; }
    const std::set<unsigned>& equips() const { return m_equips; }

protected:
    std::set<unsigned> m_equips;
    std::vector<unsigned> m_ycs;
};

class CEquipCluster_tdeng : public CEquipCluster {
public:
    static constexpr unsigned kColumnLimit = 2000;

    using CEquipCluster::CEquipCluster;

    // Puts each part's super table into out; returns the number of parts.
    int getSTable(STableMap& out);
    // Puts each sub-table of every equipment and part into out; returns their number.
    int getTable(SubTableMap& out);
    // The sub-table holding column yc of equip; null unless both are in this cluster.
    std::unique_ptr<CTableDigest> getTableForYC(unsigned equip, unsigned yc);

    // part < 0: the name of an unsplit cluster.
    std::string getSTableName(int part);
    std::string getTableName(unsigned equip, int part);
    static std::string getFieldName(unsigned yc);
    // 20 lower-case hexadecimal characters, computed once; empty for an empty YC list.
    const std::string& getClusterDigest();

private:
    // The parts as [begin, end) ranges of m_ycs; one part (numbered -1) when not split.
    struct Part {
        int number;
        size_t begin;
        size_t end;
    };
    std::vector<Part> parts() const;
    std::vector<unsigned> partYcs(const Part& p) const;

    std::string m_digest;
};

// The digest of a sorted YC list: "%.4x" of a CRC-16/MODBUS over the first YC, the last YC and
// the count (each as 4 little-endian bytes), then characters 8 to 23 of the MD5 of the whole
// list as 32-bit little-endian numbers.
std::string calcClusterDigest(const std::vector<unsigned>& sortedYcs);

class CEquipClusterMng {
public:
    // The pairs of one equipment must stand together in list.
    explicit CEquipClusterMng(const EquipYcList& list);
    virtual ~CEquipClusterMng();
    CEquipClusterMng(const CEquipClusterMng&) = delete;
    CEquipClusterMng& operator=(const CEquipClusterMng&) = delete;

    // The first cluster with the same YC set takes the equipment; otherwise a new one.
    bool addEquip(unsigned equip, const std::vector<unsigned>& ycs);
    int getSTable(STableMap& out);
    int getTable(SubTableMap& out);
    std::unique_ptr<CTableDigest> getTableForYC(unsigned equip, unsigned yc);
    void release();

    const std::vector<std::unique_ptr<CEquipCluster_tdeng>>& clusters() const { return m_clusters; }

private:
    std::vector<std::unique_ptr<CEquipCluster_tdeng>> m_clusters;
};
