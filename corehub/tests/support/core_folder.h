// ScopedCoreFolder: points the core's own folder (where LoadLibrary opens driver modules) at a
// fresh scratch folder while it lives, so a test can put copies of its test plug-ins there
// under the names its equipment rows use. The previous folder comes back at the end.
#pragma once

#include <string>

#include "testsupport.h"

class CCoreHubApp;

namespace kel::test {

class ScopedCoreFolder {
public:
    ScopedCoreFolder();
    ~ScopedCoreFolder();
    ScopedCoreFolder(const ScopedCoreFolder&) = delete;
    ScopedCoreFolder& operator=(const ScopedCoreFolder&) = delete;

    // Copies build/bin/<built> (for example "testplugins/libpushdrv.so") in as name.
    void Add(const std::string& built, const std::string& name);
    std::string file(const std::string& name) const { return m_dir.file(name); }
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    CCoreHubApp* m_app;
    std::string m_saved;
};

}  // namespace kel::test
