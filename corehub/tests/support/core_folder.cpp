// ScopedCoreFolder: the core's folder moved to a scratch folder for the length of a test.
#include "core_folder.h"

#include <filesystem>
#include <stdexcept>

#include "corehub/core_app.h"

namespace kel::test {

ScopedCoreFolder::ScopedCoreFolder() : m_app(getCoreHubApp())
{
    if (m_app == nullptr)
        throw std::runtime_error("the core's application object does not exist");
    m_saved = m_app->GetPath();
    m_app->SetPath(m_dir.path());
}

ScopedCoreFolder::~ScopedCoreFolder()
{
    m_app->SetPath(m_saved);
}

void ScopedCoreFolder::Add(const std::string& built, const std::string& name)
{
    std::filesystem::copy_file(std::filesystem::path(KEL_BIN_DIR) / built, m_dir.file(name));
}

}  // namespace kel::test
