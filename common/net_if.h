// The network-interface module of the pair's floating service address: queries over the
// system's interface list (getifaddrs; each call reads a fresh list and frees it, a failing
// getifaddrs gives false), the prefix length of a dotted mask, the checks every address, mask
// and interface name passes before it reaches a command, and binding and unbinding an address
// with the system's "ip" program (fork/exec of an argument vector, never a shell).
// Shared by the pair plug-in (exproc/twinsync/) and its guard daemon (platform/pairwatch/).
// Every function works in the network namespace of the calling thread, and a command it runs
// inherits that namespace. No lock: the system serialises the address changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program that changes addresses.
inline constexpr const char* kIpProgram = "/usr/sbin/ip";

// Prefix length of a dotted mask read with "%d.%d.%d.%d" (unreadable numbers count as 0): each
// octet that is 128, 192, ..., 255 adds its leading one bits; any other first octet gives 0, any
// other second or third octet stops the count, any other fourth octet adds nothing.
// 255.255.255.0 gives 24, 255.0.255.0 gives 8, 255.255.255.7 gives 24.
int toCIDR(const char* mask);

// ---- checks of what may reach a command -----------------------------------------------------
// A dotted IPv4 address that inet_pton accepts (nothing before or after it).
bool IsIPv4Text(const std::string& text);
// The prefix length (1 to 32) of a contiguous dotted mask; -1 for anything else.
int MaskPrefix(const std::string& mask);
// A name the system can give an interface: 1 to 15 bytes, none of them '/', ':' or white
// space, and neither "." nor "..".
bool IsIfName(const std::string& name);

// ---- queries --------------------------------------------------------------------------------
// The up flag of the first link-level entry (with statistics) whose hardware address has
// length len and equals mac; false when there is none.
bool isNetIfActive(const unsigned char* mac, unsigned char len);
// The name of that interface.
bool GetMacIf(const unsigned char* mac, unsigned char len, std::string& ifName);
// The name of the first interface that carries the IPv4 address ip (false for a text that is
// no IPv4 address). Every address entry is formatted numerically first; a formatting failure
// prints "getnameinfo() failed: %s\n" and ends the search with false.
bool GetIPIf(const std::string& ip, std::string& ifName);
// The hardware address of the interface that carries ip: len gives the capacity on entry and
// the address length on return; an interface whose address is longer is skipped.
bool GetIPMac(const std::string& ip, unsigned char* mac, unsigned char& len);
// The netmask of ip as dotted text.
bool GetIPMask(const std::string& ip, std::string& mask);
// The address and name of the first IPv4 interface whose hardware address is not all zeros.
bool AnyIPIf(std::string& ip, std::string& ifName);
// Every IPv4 address this machine carries, in network byte order.
std::vector<uint32_t> LocalIPv4Addresses();

// ---- address changes ------------------------------------------------------------------------
// "ip addr del ip/prefix dev ifName" when ip is bound to some interface (the given name is
// used, not the one found); nothing runs when it is not bound. True when nothing had to run
// or the command exited with 0; false for arguments that fail the checks above (nothing runs)
// or a command that failed.
bool DeleteIP(const std::string& ip, const std::string& mask, const std::string& ifName);
// Nothing when ip is bound to ifName already (true); bound to another interface: DeleteIP
// there first; then "ip addr add ip/prefix dev ifName". True when the address is bound to
// ifName afterwards by the command's exit status; false for arguments that fail the checks.
bool AddIP(const std::string& ip, const std::string& mask, const std::string& ifName);
