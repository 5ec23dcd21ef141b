// The value snapshot's records and file: encoding and decoding one equipment's record, writing
// "memmap.bin" (to a new file renamed over the old one) and reading it back with its CRC
// checked, and applying the records to equipment by fingerprint. The equipment's own side is
// in equip_snapshot.cpp.
#include "corehub/equip_mem_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/crc16.h"
#include "common/module_frame.h"
#include "corehub/equip.h"

namespace {

constexpr uint32_t kVersion = 2;
constexpr uint32_t kCodeLength = 16;

void PutU32(unsigned char* at, uint32_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetU32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void PutFloat(unsigned char* at, float f)
{
    uint32_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    PutU32(at, v);
}

float GetFloat(const unsigned char* at)
{
    const uint32_t v = GetU32(at);
    float f = 0;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// Writes every byte or fails; retries what a signal interrupted.
bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        ok = got == out.size();
    }
    ::close(fd);
    return ok;
}

}  // namespace

// ---- one record -----------------------------------------------------------------------------

CEquipMemMap::CEquipMemMap(CEquip* e)
{
    m_code.resize(CEquip::LenDistinguishCode());
    m_code.resize(e->GetDistinguishCode(m_code.data(), static_cast<unsigned>(m_code.size())));
    e->GetState(m_status, m_saved, m_third);
    m_ycCount = e->GetYCMemMap(m_ycValues, m_ycStarts, m_ycAlarms);
    m_yxCount = e->GetYXMemMap(m_yxStates, m_yxStarts);
}

void CEquipMemMap::ReleaseAll()
{
    m_code.clear();
    m_status = m_saved = m_third = 0;
    m_ycCount = 0;
    m_ycValues.clear();
    m_ycStarts.clear();
    m_ycAlarms.clear();
    m_yxCount = 0;
    m_yxStates.clear();
    m_yxStarts.clear();
}

uint32_t CEquipMemMap::GetBufSize() const
{
    return static_cast<uint32_t>(m_code.size()) + 9 * m_ycCount + 2 * m_yxCount + 24;
}

uint32_t CEquipMemMap::WriteToBuf(unsigned char* buffer, uint32_t size) const
{
    if (size < 4) {
        return 0;
    }
    // The length word always says 16; a snapshot without a whole code ends right after it.
    PutU32(buffer, kCodeLength);
    uint32_t at = 4;
    if (m_code.size() != kCodeLength || size < 20) {
        return at;
    }
    std::memcpy(buffer + at, m_code.data(), kCodeLength);
    at += kCodeLength;
    if (size - at < 16) {
        return at;
    }
    PutU32(buffer + at, m_status);
    PutU32(buffer + at + 4, m_saved);
    PutU32(buffer + at + 8, m_third);
    PutU32(buffer + at + 12, 8 * m_ycCount);  // the alarm-flag bytes are not counted
    at += 16;
    const uint64_t ycBytes = 9ull * m_ycCount;
    if (size - at < ycBytes) {
        return at;
    }
    for (uint32_t i = 0; i < m_ycCount; ++i) {
        PutFloat(buffer + at + 4 * i, m_ycValues[i]);
        PutU32(buffer + at + 4 * m_ycCount + 4 * i, m_ycStarts[i]);
        buffer[at + 8 * m_ycCount + i] = m_ycAlarms[i];
    }
    at += static_cast<uint32_t>(ycBytes);
    if (size - at < 4) {
        return at;
    }
    PutU32(buffer + at, 2 * m_yxCount);
    at += 4;
    if (m_yxCount > 0 && size - at >= 2ull * m_yxCount) {
        std::memcpy(buffer + at, m_yxStates.data(), m_yxCount);
        std::memcpy(buffer + at + m_yxCount, m_yxStarts.data(), m_yxCount);
        at += 2 * m_yxCount;
    }
    return at;
}

uint32_t CEquipMemMap::ReadFromBuf(const unsigned char* buffer, uint32_t size)
{
    ReleaseAll();
    // A record that ends before one of its parts is not a snapshot: nothing is kept of it,
    // not even a record that stops right after its fingerprint.
    auto cut = [this] {
        ReleaseAll();
        return 0u;
    };
    if (size < 4) {
        return cut();
    }
    const uint32_t len = GetU32(buffer);
    uint32_t at = 4;
    if (len < kCodeLength || len > size - at) {
        return cut();
    }
    // A longer fingerprint (another writer's) is compared by its first 16 bytes, and that is
    // all that is kept, so the snapshot writes back whole.
    m_code.assign(buffer + at, buffer + at + kCodeLength);
    at += len;
    if (size - at < 16) {
        return cut();
    }
    m_status = GetU32(buffer + at);
    m_saved = GetU32(buffer + at + 4);
    m_third = GetU32(buffer + at + 8);
    const uint32_t n = GetU32(buffer + at + 12) / 8;
    at += 16;
    if (size - at < 9ull * n) {
        return cut();
    }
    m_ycCount = n;
    m_ycValues.resize(n);
    m_ycStarts.resize(n);
    m_ycAlarms.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        m_ycValues[i] = GetFloat(buffer + at + 4 * i);
        m_ycStarts[i] = GetU32(buffer + at + 4 * n + 4 * i);
        m_ycAlarms[i] = buffer[at + 8 * n + i];
    }
    at += 9 * n;
    if (size - at < 4) {
        return cut();
    }
    const uint32_t m = GetU32(buffer + at) / 2;
    at += 4;
    if (size - at < 2ull * m) {
        return cut();
    }
    m_yxCount = m;
    m_yxStates.assign(buffer + at, buffer + at + m);
    m_yxStarts.assign(buffer + at + m, buffer + at + 2 * m);
    return at + 2 * m;
}

int CEquipMemMap::BeEquipMemMap(const CEquip* e, int strict) const
{
    if (e == nullptr) {
        return 0;
    }
    return e->BeSameDistinguishCode(m_code.data(), static_cast<unsigned>(m_code.size()), strict);
}

int CEquipMemMap::RealizeEquipMemMap(CEquip* e) const
{
    if (e->GetDrvIf() != nullptr) {
        e->SetState(m_status, m_saved, m_third);
    } else {
        // Nobody will deliver values for it: whatever it was, it is unknown now.
        e->UpdateEquipStatus(kCommuUnknown, kCommuMask);
    }
    bool ok = true;
    if (m_ycCount > 0) {
        ok = e->SetYCMemMap(m_ycCount, m_ycValues.data(), m_ycStarts.data(), m_ycAlarms.data()) != 0;
    }
    if (m_yxCount > 0) {
        ok = e->SetYXMemMap(m_yxCount, m_yxStates.data(), m_yxStarts.data()) != 0 && ok;
    }
    return ok ? 1 : 0;
}

// ---- the manager and the file ---------------------------------------------------------------

CEquipMemMapMng* CEquipMemMapMng::ConstrEquipMemMap(const std::vector<CEquip*>& equipment)
{
    if (equipment.empty()) {
        return nullptr;
    }
    auto* mng = new CEquipMemMapMng;
    for (CEquip* e : equipment) {
        mng->Add(new CEquipMemMap(e));
    }
    return mng;
}

bool CEquipMemMapMng::Encode(std::vector<unsigned char>& out) const
{
    bool whole = true;
    out.assign(8, 0);
    PutU32(out.data(), kVersion);
    PutU32(out.data() + 4, static_cast<uint32_t>(m_maps.size()));
    for (const auto& map : m_maps) {
        const uint32_t r = map->GetBufSize();
        const size_t at = out.size();
        out.resize(at + 4 + r);
        PutU32(out.data() + at, r);
        if (r > 0 && map->WriteToBuf(out.data() + at + 4, r) < r) {
            whole = false;  // the record keeps its length; its tail stays zero
        }
    }
    const uint16_t crc = AccumulateCRC(0xFFFF, out.data(), static_cast<int>(out.size()));
    out.push_back(static_cast<unsigned char>(crc & 0xFF));
    out.push_back(static_cast<unsigned char>(crc >> 8));
    return whole;
}

int CEquipMemMapMng::WriteFile(const std::string& path, const std::string& temp) const
{
    std::vector<unsigned char> bytes;
    const bool whole = Encode(bytes);
    if (!WriteEncoded(path, bytes, temp)) {
        return 0;
    }
    return whole ? 1 : 0;
}

bool CEquipMemMapMng::WriteEncoded(const std::string& path, const std::vector<unsigned char>& bytes,
                                   const std::string& temp)
{
    const std::string fresh = temp.empty() ? path + ".tmp" : temp;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    int error = errno;
    if (ok) {
        // Synced before the rename, so the name never points at a file that is not all there.
        ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && std::rename(fresh.c_str(), path.c_str()) == 0;
        if (!ok) {
            error = errno;
            ::unlink(fresh.c_str());
        }
    }
    if (!ok) {
        log_warn("the value snapshot could not be written to %s: %s", path.c_str(), std::strerror(error));
    }
    return ok;
}

CEquipMemMapMng* CEquipMemMapMng::ReadFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(path, bytes) || bytes.size() > 0x7FFFFFFF ||
        !CheckCRC16(bytes.data(), static_cast<int>(bytes.size()))) {
        return nullptr;
    }
    auto* mng = new CEquipMemMapMng;
    const unsigned char* data = bytes.data();
    const size_t size = bytes.size() - 2;  // the CRC
    if (size < 8 || GetU32(data) != kVersion) {
        return mng;
    }
    const uint32_t count = GetU32(data + 4);
    size_t at = 8;
    for (uint32_t i = 0; i < count && size - at >= 4; ++i) {
        const uint32_t r = GetU32(data + at);
        at += 4;
        if (r == 0 || r > size - at) {
            continue;
        }
        auto map = std::make_unique<CEquipMemMap>();
        if (map->ReadFromBuf(data + at, r) == r) {
            mng->m_maps.push_back(std::move(map));
        }
        at += r;
    }
    return mng;
}

int CEquipMemMapMng::RealizeEquipMemMap(const std::vector<CEquip*>& equipment) const
{
    int applied = 0;
    for (CEquip* e : equipment) {
        int done = 0;
        // Strict first (same number and layout), then the layout alone, so values follow an
        // equipment whose number changed. A snapshot may serve several equipment.
        for (int strict = 1; strict >= 0 && done == 0; --strict) {
            for (const auto& map : m_maps) {
                if (map->BeEquipMemMap(e, strict) != 0) {
                    done = map->RealizeEquipMemMap(e);
                    break;
                }
            }
        }
        applied += done;
    }
    return applied;
}
