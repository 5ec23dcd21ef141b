// ReplayCorpus (fuzz_replay.h).
#include "fuzz_replay.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace kel::test {

size_t ReplayCorpus(FuzzEntry entry, const std::string& folder, bool everyPrefix)
{
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(KEL_SOURCE_DIR) / folder))
        if (item.is_regular_file())
            files.push_back(item.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t n = everyPrefix ? 0 : data.size(); n <= data.size(); ++n) {
            // An exact copy on the heap: a read past its end is a read past the allocation.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(n, 1)]);
            std::memcpy(copy.get(), data.data(), n);
            entry(copy.get(), n);
        }
    }
    return files.size();
}

}  // namespace kel::test
