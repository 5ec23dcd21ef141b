// Small helpers shared by the common tests: a private temporary folder, a scoped environment
// variable, a scoped time zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// Each instance creates its own folder under /tmp and deletes it with everything in it when the
// instance goes away.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/kel_common_XXXXXX";
        // mkdtemp replaces the six X in tmpl in place and creates the folder. The result is copied
        // into m_path before tmpl leaves scope.
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const
    {
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied here because setenv may invalidate the pointer getenv returned.
        if (const char* old = getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Empty means the variable was unset, which is different from being set to an empty text. The
    // destructor relies on this difference.
    std::optional<std::string> m_old;
};

class ScopedTZ {
public:
    // tzset re-reads TZ so that later localtime_r and mktime calls use the new zone. m_env is
    // already built when the body runs.
    explicit ScopedTZ(const std::string& zone) : m_env("TZ", zone) { tzset(); }
    ~ScopedTZ() { tzset(); }

private:
    ScopedEnv m_env;
};
