// The value snapshot: CEquipMemMap holds one equipment's fingerprint, state words and value
// arrays; CEquipMemMapMng holds one per equipment and reads and writes them as the file
// "memmap.bin" (version 2, length-prefixed records, CRC-16 at the end, all little-endian).
// Written at release and by the crash handler, read at initialisation, kept in memory across
// a full configuration reload. The equipment's side (fingerprint, state words, value arrays)
// is in equip_snapshot.cpp; the file's path is GetMapFile() (crash_handler.h).
// Threads: build and apply under the shared equipment lock; a snapshot object belongs to one
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEquip;

class CEquipMemMap {
public:
    CEquipMemMap() = default;
    // Takes the equipment's fingerprint, state words and value arrays.
    explicit CEquipMemMap(CEquip* e);
    ~CEquipMemMap() { ReleaseAll(); }
    CEquipMemMap(const CEquipMemMap&) = delete;
    CEquipMemMap& operator=(const CEquipMemMap&) = delete;

    // Frees every array and zeroes every count and word.
    void ReleaseAll();
    // The encoded length R of the record: L + 9n + 2m + 24.
    uint32_t GetBufSize() const;
    // Encodes one record; the number of bytes written (R when whole).
    uint32_t WriteToBuf(unsigned char* buffer, uint32_t size) const;
    // Decodes one record: the bytes it took when every part was there (a fingerprint longer
    // than 16 bytes keeps its first 16), else 0 with nothing kept.
    uint32_t ReadFromBuf(const unsigned char* buffer, uint32_t size);
    // Whether the fingerprint fits the equipment (strict: its number too); 0 for null.
    int BeEquipMemMap(const CEquip* e, int strict) const;
    // Applies the snapshot to the equipment; 1 when every part applied.
    int RealizeEquipMemMap(CEquip* e) const;

    const std::vector<unsigned char>& Code() const { return m_code; }
    uint32_t Status() const { return m_status; }
    uint32_t SavedStatus() const { return m_saved; }
    uint32_t ThirdStatus() const { return m_third; }
    uint32_t YCCount() const { return m_ycCount; }
    uint32_t YXCount() const { return m_yxCount; }
    const std::vector<float>& YCValues() const { return m_ycValues; }
    const std::vector<unsigned char>& YCAlarms() const { return m_ycAlarms; }
    const std::vector<unsigned char>& YXStates() const { return m_yxStates; }

private:
    std::vector<unsigned char> m_code;  // the distinguish code (16 bytes when taken)
    uint32_t m_status = 0;
    uint32_t m_saved = 0;
    uint32_t m_third = 0;
    uint32_t m_ycCount = 0;
    std::vector<float> m_ycValues;
    std::vector<uint32_t> m_ycStarts;
    std::vector<unsigned char> m_ycAlarms;  // 1: the point was in alarm
    uint32_t m_yxCount = 0;
    std::vector<unsigned char> m_yxStates;
    std::vector<unsigned char> m_yxStarts;
};

class CEquipMemMapMng {
public:
    CEquipMemMapMng() = default;
    ~CEquipMemMapMng() = default;
    CEquipMemMapMng(const CEquipMemMapMng&) = delete;
    CEquipMemMapMng& operator=(const CEquipMemMapMng&) = delete;

    // One snapshot per equipment, in list order; null for an empty list. The caller owns it.
    static CEquipMemMapMng* ConstrEquipMemMap(const std::vector<CEquip*>& equipment);
    // The snapshot read from path, or null (missing, empty, unreadable or corrupt file). A
    // file of another version gives an empty snapshot.
    static CEquipMemMapMng* ReadFile(const std::string& path);
    // Writes every record and the CRC to a new file beside path, then renames it over path,
    // so a write that breaks off leaves the previous file whole. 1 when the file is in place
    // with every record whole; 0 when it could not be written (path then keeps its old file).
    // Writers that may run at the same time name different new files (temp; empty: path
    // followed by ".tmp").
    int WriteFile(const std::string& path, const std::string& temp = "") const;
    // The same for bytes Encode gave: written, synced and renamed over path; false (logged)
    // when that failed.
    static bool WriteEncoded(const std::string& path, const std::vector<unsigned char>& bytes,
                             const std::string& temp = "");
    // The file's bytes (what WriteFile writes); false when a record did not encode whole.
    bool Encode(std::vector<unsigned char>& out) const;
    // Applies the best snapshot to each equipment: the first with the same number and point
    // layout, else the first with the same point layout. The number of equipment that took one.
    int RealizeEquipMemMap(const std::vector<CEquip*>& equipment) const;

    void Add(CEquipMemMap* snapshot) { m_maps.emplace_back(snapshot); }
    size_t size() const { return m_maps.size(); }
    const CEquipMemMap& at(size_t i) const { return *m_maps[i]; }

private:
    std::vector<std::unique_ptr<CEquipMemMap>> m_maps;
};
