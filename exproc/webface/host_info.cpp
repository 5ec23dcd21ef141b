// The host collectors and the "/sysinfo" object (see host_info.h). The interface walk keeps
// only interfaces with a non-zero hardware address; the serial list keeps terminals and drops
// the devices another listed port links to.
#include "host_info.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <serial.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/event_item.h"

namespace webface {

namespace {

uint64_t getAvailableMemory()
{
    // /proc/meminfo lines read "Key: value kB". The value returned is that kB count.
    const char* const path = "/proc/meminfo";
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "No %s\n", path);
        return 0;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        uint64_t value = 0;
        // One line that does not parse ends the whole read with 0, as does a missing MemAvailable
        // line.
        if (!(words >> key >> value)) {
            std::fprintf(stderr, "%shas wrong format: %s\n", path, line.c_str());
            return 0;
        }
        // "MemAvailable:" becomes "MemAvailable".
        key.pop_back();  // the colon
        if (key == "MemAvailable")
            return value;
    }
    return 0;
}

bool getMacOfIf(const ifaddrs* list, const std::string& name, std::string& mac)
{
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Only link-layer (AF_PACKET) entries of that name that carry statistics are looked at.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || i->ifa_data == nullptr || name != i->ifa_name)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        if (ll->sll_halen < 1 || ll->sll_halen > 8)
            continue;
        std::string text;
        bool any = false;
        for (int b = 0; b < ll->sll_halen; ++b) {
            char hex[4];
            // Bytes are written in uppercase hex joined by '-', as in 00-1A-2B-3C-4D-5E.
            std::snprintf(hex, sizeof hex, b == 0 ? "%02X" : "-%02X", ll->sll_addr[b]);
            text += hex;
            any = any || ll->sll_addr[b] != 0;
        }
        mac = text;
        // mac is written even when all bytes are zero, but false is returned then. That is how the
        // caller leaves out loopback.
        return any;
    }
    return false;
}

// Family text and number of a port name; ("", 0) without a match.
std::pair<std::string, long> SerialKey(const std::string& port)
{
    // Built once, and searched anywhere in the path. "/dev/ttyUSB10" gives ("ttyUSB", 10), so
    // ttyS2 sorts before ttyS10.
    static const std::regex pattern("(ttyS|ttyUSB|ttyU|ttyACM)(\\d+)");
    std::smatch m;
    if (!std::regex_search(port, m, pattern))
        return {"", 0};
    return {m[1].str(), std::stol(m[2].str())};
}

// The C library version the build was compiled against, from its headers.
std::string BuildLibcVersion()
{
    return std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__);
}

Json::Value getVersionInfo(const std::string& version, bool buildTime)
{
    Json::Value out(Json::objectValue);
    out["version"] = version;
    out["arch"] = ArchName(BuildTargetMacros());
    out["platform"] = "linux";
    out["libc"]["name"] = "glibc";
    // The build uses the header numbers; "/sysinfo" reports the library actually loaded.
    out["libc"]["version"] = buildTime ? BuildLibcVersion() : std::string(gnu_get_libc_version());
    return out;
}

std::string ReadLinkTarget(const std::string& path)
{
    char buf[256];
    // readlink adds no terminator, so only the n returned bytes are used. A path that is no link,
    // or any error, gives "".
    const ssize_t n = readlink(path.c_str(), buf, 255);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TargetMacros BuildTargetMacros()
{
    // Each flag comes from the preprocessor at compile time, so it describes the build target, not
    // the running host. Several can be set together, such as x86_64 with lp64.
    TargetMacros m;
#if defined(__x86_64__)
    m.x86_64 = true;
#endif
#if defined(__i386__)
    m.i386 = true;
#endif
#if defined(__aarch64__)
    m.aarch64 = true;
#endif
#if defined(__arm__)
    m.arm = true;
#endif
#if defined(__riscv) && __riscv_xlen == 64
    m.riscv64 = true;
#endif
#if defined(__mips__)
    m.mips = true;
#endif
#if defined(__LP64__)
    m.lp64 = true;
#endif
#if defined(__loongarch64)
    m.loongarch64 = true;
#endif
#if defined(__powerpc64__)
    m.powerpc64 = true;
#endif
#if defined(__s390x__)
    m.s390x = true;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    m.littleEndian = true;
#endif
    return m;
}

std::string ArchName(const TargetMacros& m)
{
    const char* name = "unknown";
    // The first flag that is set, in this order, decides the name.
    if (m.x86_64)
        name = "x86_64";
    else if (m.aarch64)
        name = "aarch64";
    else if (m.arm)
        name = "arm";  // the kernel adds the version: armv7l, armv6l
    else if (m.i386)
        name = "i686";
    else if (m.riscv64)
        name = "riscv64";
    else if (m.mips)
        name = m.lp64 ? "mips64" : "mips";
    else if (m.loongarch64)
        name = "loongarch64";
    else if (m.powerpc64)
        name = m.littleEndian ? "ppc64le" : "ppc64";
    else if (m.s390x)
        name = "s390x";
    return std::string(name).substr(0, kArchChars);
}

bool getSysInfo(SystemInfo& info)
{
    struct sysinfo si {};
    // The processor count is filled in even when sysinfo fails.
    info.cpus = get_nprocs();
    if (sysinfo(&si) != 0)
        return false;
    for (int i = 0; i < 3; ++i)
        info.load[i] = static_cast<float>(si.loads[i] / 65536.0 * 100.0 / std::max(info.cpus, 1));
    const uint64_t unit = si.mem_unit;
    // Counts are in mem_unit bytes. totalram 2097152 with unit 4096 is 8589934592 bytes, which >>
    // 10 gives 8388608 KiB.
    info.totalRam = (si.totalram * unit) >> 10;
    info.freeRam = (si.freeram * unit) >> 10;
    info.totalSwap = (si.totalswap * unit) >> 10;
    info.freeSwap = (si.freeswap * unit) >> 10;
    info.availableRam = getAvailableMemory();
    return true;
}

bool getDiskInfo(const std::string& path, uint64_t& capacity, uint64_t& free, uint64_t& available)
{
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0)
        return false;
    // Blocks are in f_frsize bytes, and >> 20 gives MiB. free includes the reserve of the
    // superuser; available does not.
    capacity = (static_cast<uint64_t>(st.f_blocks) * st.f_frsize) >> 20;
    free = (static_cast<uint64_t>(st.f_bfree) * st.f_frsize) >> 20;
    available = (static_cast<uint64_t>(st.f_bavail) * st.f_frsize) >> 20;
    return true;
}

uint64_t getResidentSize()
{
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    in >> size >> resident;
    // The second field of statm is resident pages. 2500 pages of 4096 bytes give 10000 KiB. If the
    // file cannot be read, the result is 0.
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

int getNumThreads()
{
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in brackets may hold blanks: count the fields after its closing bracket.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields 1 and 2 (pid and name) end at the bracket, so counting resumes at 3. Field 20 is the
    // thread count.
    for (int n = 3; fields >> field; ++n)
        if (n == 20)
            return std::atoi(field.c_str());
    return 0;
}

bool CNetIf::addIpMask(const std::string& address, const std::string& mask)
{
    // Duplicates are found by address alone; the mask of a repeated address is ignored.
    for (const auto& a : m_addrs)
        if (a.first == address)
            return false;
    m_addrs.emplace_back(address, mask);
    return true;
}

bool CNetIf::getAddr(size_t index, std::string& address, std::string& mask) const
{
    if (index >= m_addrs.size())
        return false;
    address = m_addrs[index].first;
    mask = m_addrs[index].second;
    return true;
}

CNetIf& CNetIfArray::addNetIf(const std::string& name)
{
    if (CNetIf* found = getNetIf(name))
        return *found;
    // Entries are held by pointer, so references returned earlier stay valid after later appends.
    m_ifs.push_back(std::make_unique<CNetIf>(name));
    return *m_ifs.back();
}

CNetIf* CNetIfArray::getNetIf(const std::string& name)
{
    for (auto& i : m_ifs)
        if (i->ifName() == name)
            return i.get();
    return nullptr;
}

CNetIf* CNetIfArray::getNetIf(size_t index)
{
    // An index past the end gives nullptr.
    return index < m_ifs.size() ? m_ifs[index].get() : nullptr;
}

bool getNetIf(CNetIfArray& ifs)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Only IPv4 addresses that have a netmask are collected.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || i->ifa_netmask == nullptr)
            continue;
        char address[NI_MAXHOST];
        char mask[NI_MAXHOST];
        int rc = getnameinfo(i->ifa_addr, sizeof(sockaddr_in), address, sizeof address, nullptr, 0, NI_NUMERICHOST);
        if (rc == 0)
            rc = getnameinfo(i->ifa_netmask, sizeof(sockaddr_in), mask, sizeof mask, nullptr, 0, NI_NUMERICHOST);
        // A failed conversion ends the walk. The interfaces gathered so far are kept and true is
        // still returned.
        if (rc != 0) {
            std::printf("getnameinfo() failed: %s\n", gai_strerror(rc));
            break;
        }
        std::string mac;
        // The whole list is walked again for the hardware address of this name. A name with no
        // non-zero address is skipped.
        if (!getMacOfIf(list, i->ifa_name, mac))
            continue;
        CNetIf& entry = ifs.addNetIf(i->ifa_name);
        entry.addIpMask(address, mask);
        entry.setMac(mac);
    }
    // The list is freed on both the normal end and the break.
    freeifaddrs(list);
    return true;
}

bool isSerialDevice(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on modem lines, and O_NOCTTY keeps the port from
    // becoming the controlling terminal. A port that cannot be opened counts as no serial device.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

std::vector<SerialPort> OrderSerialPorts(std::vector<SerialPort> ports,
                                         const std::function<bool(const std::string&)>& isSerial,
                                         const std::function<std::string(const std::string&)>& readLink)
{
    // First pass: drop every port that is not a terminal.
    ports.erase(std::remove_if(ports.begin(), ports.end(), [&](const SerialPort& p) { return !isSerial(p.port); }),
                ports.end());
    std::vector<std::string> targets;
    for (const SerialPort& p : ports) {
        const std::string target = readLink(p.port);
        // Link targets are taken as names relative to /dev. For example, a port linking to "ttyS0"
        // removes "/dev/ttyS0".
        if (!target.empty())
            targets.push_back("/dev/" + target);
    }
    // Second pass: a device reached through a listed link appears once, under the link's name.
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [&](const SerialPort& p) {
                                   return std::find(targets.begin(), targets.end(), p.port) != targets.end();
                               }),
                ports.end());
    // The stable sort compares (family, number). Family text orders ttyACM < ttyS < ttyU < ttyUSB.
    // Ports that match no family get ("", 0) and come first, in their listed order.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const SerialPort& a, const SerialPort& b) { return SerialKey(a.port) < SerialKey(b.port); });
    return ports;
}

Json::Value StandbyState(unsigned workMode)
{
    // Without bit 31, there is no standby pair to report.
    if ((workMode & 0x80000000u) == 0)
        return Json::Value();
    Json::Value out(Json::objectValue);
    // Bit 0 means active, and bits 25 and 26 mark net and database failure. 0x80000001 gives
    // {"state":"active","net":"norm","database":"norm"}.
    out["state"] = (workMode & 1u) != 0 ? "active" : "standby";
    out["net"] = (workMode & (1u << 25)) != 0 ? "fail" : "norm";
    // The serial member appears only with bit 27; bit 24 then marks its failure.
    if ((workMode & (1u << 27)) != 0)
        out["serial"] = (workMode & (1u << 24)) != 0 ? "fail" : "norm";
    out["database"] = (workMode & (1u << 26)) != 0 ? "fail" : "norm";
    return out;
}

std::string getCompileTimeVersionInfo(const std::string& version)
{
    return WriteCompactJson(getVersionInfo(version, true));
}

std::string getSysInfo(const std::string& version, double processLoad, unsigned workMode)
{
    Json::Value out(Json::objectValue);
    // This is the version of the running C library, unlike "/version".
    out["version"] = getVersionInfo(version, false);
    SystemInfo info;
    // Each section appears only when its source could be read. Only the one-minute load is shown.
    if (getSysInfo(info)) {
        Json::Value& sys = out["sys"];
        sys["procs"] = info.cpus;
        sys["load"] = static_cast<double>(info.load[0]);
        sys["totalram"] = Json::UInt64(info.totalRam);
        sys["freeram"] = Json::UInt64(info.freeRam);
        sys["availableram"] = Json::UInt64(info.availableRam);
        sys["totalswap"] = Json::UInt64(info.totalSwap);
        sys["freeswap"] = Json::UInt64(info.freeSwap);
    }
    uint64_t capacity = 0, free = 0, available = 0;
    if (getDiskInfo("/", capacity, free, available)) {
        out["disk"]["capacity"] = Json::UInt64(capacity);
        out["disk"]["available"] = Json::UInt64(available);
    }
    CNetIfArray ifs;
    // "net" is added only when at least one interface was found.
    if (getNetIf(ifs) && ifs.size() > 0) {
        Json::Value& net = out["net"] = Json::Value(Json::arrayValue);
        for (size_t i = 0; i < ifs.size(); ++i) {
            const CNetIf& n = *ifs.getNetIf(i);
            Json::Value entry(Json::objectValue);
            entry["name"] = n.ifName();
            entry["mac"] = n.getMac();
            Json::Value& addrs = entry["addrs"] = Json::Value(Json::arrayValue);
            std::string ip, mask;
            // The loop ends at the first index getAddr rejects.
            for (size_t a = 0; n.getAddr(a, ip, mask); ++a) {
                Json::Value one(Json::objectValue);
                one["ip"] = ip;
                one["mask"] = mask;
                addrs.append(one);
            }
            net.append(entry);
        }
    }
    std::vector<SerialPort> listed;
    for (const serial::PortInfo& p : serial::list_ports())
        listed.push_back({p.port, p.description});
    // The real open test and readlink are passed to the ordering.
    const std::vector<SerialPort> ports = OrderSerialPorts(std::move(listed), &isSerialDevice, &ReadLinkTarget);
    if (!ports.empty()) {
        Json::Value& list = out["serial"] = Json::Value(Json::arrayValue);
        for (const SerialPort& p : ports) {
            Json::Value one(Json::objectValue);
            one["port"] = p.port;
            one["desc"] = p.desc;
            list.append(one);
        }
    }
    out["process"]["resident"] = Json::UInt64(getResidentSize());
    out["process"]["load"] = processLoad;
    out["process"]["num_threads"] = getNumThreads();
    const Json::Value standby = StandbyState(workMode);
    // Absent when the work mode has no standby pair.
    if (!standby.isNull())
        out["standby"] = standby;
    return WriteCompactJson(out);
}

}  // namespace webface
