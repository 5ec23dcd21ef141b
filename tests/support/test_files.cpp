// Files for tests: a scratch folder removed at scope end, and a private kel.cfg made from
// the fixture's one with a test's own keys merged in. The database itself is in
// test_db.cpp. ConfigFile changes the process environment (KEL_CFG), so tests that use it
// create it before they start threads that read the variable.
#include "testsupport.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kel::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kel-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder from " + tmpl);
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
  // The configuration reader matches sections and keys without regard to case.
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The lines of the file in sections; lines before the first section head go in section "".
struct IniText {
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;

  explicit IniText(std::istream& in) {
    sections.emplace_back("", std::vector<std::string>{});
    for (std::string line; std::getline(in, line);) {
      const std::string t = trim(line);
      if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
        sections.emplace_back(t.substr(1, t.size() - 2), std::vector<std::string>{});
      } else if (!t.empty()) {
        sections.back().second.push_back(line);
      }
    }
  }

  void set(const std::string& section, const std::string& key, const std::string& value) {
    // the first entry is the unnamed part before any section head
    auto s = std::find_if(std::next(sections.begin()), sections.end(),
                          [&](const auto& sec) { return sameName(sec.first, section); });
    if (s == sections.end()) {
      sections.emplace_back(section, std::vector<std::string>{});
      s = std::prev(sections.end());
    }
    for (std::string& line : s->second) {
      const auto eq = line.find('=');
      if (eq != std::string::npos && sameName(trim(line.substr(0, eq)), key)) {
        line = key + "=" + value;
        return;
      }
    }
    s->second.push_back(key + "=" + value);
  }

  void write(std::ostream& out) const {
    for (const auto& [name, lines] : sections) {
      if (!name.empty()) out << '[' << name << "]\n";
      for (const std::string& l : lines) out << l << '\n';
      if (!name.empty() || !lines.empty()) out << '\n';
    }
  }
};

}  // namespace

std::string writeConfigFile(const std::string& dir, const IniSections& extra, const std::string& base) {
  const std::string path = dir + "/kel.cfg";
  const std::string fixture = base.empty() ? testDir() + "/kel.cfg" : base;
  std::ifstream in(fixture);
  if (!in) throw std::runtime_error("no fixture configuration at " + fixture);
  IniText ini(in);
  // The rows a module keeps at its stop go to a folder of this configuration's own, unless the
  // test names one: a folder shared with other tests would hand their rows to this one.
  ini.set("PATH", "KEEP", dir + "/kept");
  for (const auto& [section, keys] : extra) {
    for (const auto& [key, value] : keys) ini.set(section, key, value);
  }
  std::ofstream out(path, std::ios::trunc);
  ini.write(out);
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

ConfigFile::ConfigFile(const std::string& dir, const IniSections& extra, const std::string& base)
    : path_(writeConfigFile(dir, extra, base)) {
  if (const char* old = std::getenv("KEL_CFG")) previous_ = old;
  ::setenv("KEL_CFG", path_.c_str(), 1);
}

ConfigFile::~ConfigFile() {
  if (previous_) {
    ::setenv("KEL_CFG", previous_->c_str(), 1);
  } else {
    ::unsetenv("KEL_CFG");
  }
}

}  // namespace kel::test
