// What "/sysinfo" shows of the host: processor count and load, memory, disk, the IPv4
// interfaces with a hardware address, the serial ports, the process itself and, on a
// hot-standby pair, the pair state from the work-mode word. The collectors keep no state; a
// source that cannot be read leaves its member out. The CPU sampler, the supervision and the
// hardware probe are in host_watch.cpp; the route in host_routes.cpp.
// Threads: any; HTTP workers call getSysInfo several at once.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace webface {

struct SystemInfo {
    int32_t cpus = 0;
    float load[3] = {0, 0, 0};  // 1, 5 and 15 minutes, percent of all processors
    uint64_t totalRam = 0, freeRam = 0, availableRam = 0, totalSwap = 0, freeSwap = 0;  // KiB
};

bool getSysInfo(SystemInfo& info);
// Space of the file system of path in MiB.
bool getDiskInfo(const std::string& path, uint64_t& capacity, uint64_t& free, uint64_t& available);
uint64_t getResidentSize();  // KiB
int getNumThreads();

class CNetIf {
public:
    explicit CNetIf(std::string name) : m_name(std::move(name)) {}
    virtual ~CNetIf() = default;
    // False when the address is listed already.
    bool addIpMask(const std::string& address, const std::string& mask);
    bool getAddr(size_t index, std::string& address, std::string& mask) const;
    size_t addrCount() const { return m_addrs.size(); }
    const std::string& ifName() const { return m_name; }
    const std::string& getMac() const { return m_mac; }
    void setMac(const std::string& mac) { m_mac = mac; }

private:
    std::string m_name;
    std::string m_mac;
    std::vector<std::pair<std::string, std::string>> m_addrs;
};

class CNetIfArray {
public:
    virtual ~CNetIfArray() = default;
    // The entry of that name, appended when absent.
    CNetIf& addNetIf(const std::string& name);
    CNetIf* getNetIf(const std::string& name);
    CNetIf* getNetIf(size_t index);
    size_t size() const { return m_ifs.size(); }

private:
    std::vector<std::unique_ptr<CNetIf>> m_ifs;
};

// Every IPv4 address of an interface whose hardware address is not all zeros (so never lo).
bool getNetIf(CNetIfArray& ifs);

// A path that opens read-write as a terminal.
bool isSerialDevice(const std::string& path);

struct SerialPort {
    std::string port;  // device path
    std::string desc;
};
// The ports that are terminals, without those another listed port links to, ordered by family
// (ttyS, ttyUSB, ttyU, ttyACM by their text) and then number. readLink gives a port's link
// target ("" when it is no link); the target names a device under /dev/.
std::vector<SerialPort> OrderSerialPorts(std::vector<SerialPort> ports,
                                         const std::function<bool(const std::string&)>& isSerial,
                                         const std::function<std::string(const std::string&)>& readLink);

// The "standby" member of a work-mode word; null without bit 31.
Json::Value StandbyState(unsigned workMode);

// The compiler's target macros that tell the machine a build is for.
struct TargetMacros {
    bool x86_64 = false;        // __x86_64__
    bool i386 = false;          // __i386__
    bool aarch64 = false;       // __aarch64__
    bool arm = false;           // __arm__
    bool riscv64 = false;       // __riscv with __riscv_xlen 64
    bool mips = false;          // __mips__
    bool lp64 = false;          // __LP64__
    bool loongarch64 = false;   // __loongarch64
    bool powerpc64 = false;     // __powerpc64__
    bool s390x = false;         // __s390x__
    bool littleEndian = false;  // __BYTE_ORDER__ is __ORDER_LITTLE_ENDIAN__
};
TargetMacros BuildTargetMacros();

// The "arch" of "/version": at most this many characters.
inline constexpr size_t kArchChars = 8;
// The machine name `uname -m` gives on a machine of those macros ("arm" for 32-bit ARM, whose
// kernels add the version, as in "armv7l"; "unknown" for one not named here), cut to its first
// kArchChars characters: "loongarch64" is answered as "loongarc".
std::string ArchName(const TargetMacros& m);

// The "/version" object as compact JSON: version, arch, platform and the build's C library.
std::string getCompileTimeVersionInfo(const std::string& version);
// The "/sysinfo" answer as compact JSON; workMode is the core's gate work mode.
std::string getSysInfo(const std::string& version, double processLoad, unsigned workMode);

}  // namespace webface
