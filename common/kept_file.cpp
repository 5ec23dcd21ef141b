// CKeptFiles and the text form of kept records (kept_file.h). A file reads:
//     kel-kept 1
//     name <the holder's name>
//     <kind>\t<value>\t<value>...        one line per record; a value is "i<number>" or
//     ...                                "s<text>" with \\, \t, \n and \r escaped
//     end <records> <FNV-1a 64 of every byte before this line, in hex>
// so a file cut short lacks its last line or its sum, and a changed byte breaks the sum.
#include "common/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/ini_doc.h"
#include "common/kel_cfg.h"
#include "common/module_app.h"
#include "common/module_frame.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMagic = "kel-kept";
constexpr int kVersion = 1;
constexpr const char* kSuffix = ".kept";
constexpr const char* kPartial = ".part";

uint64_t Fnv1a(const std::string& text)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool Unescaped(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return parts;
        start = tab + 1;
    }
}

bool ParseValue(const std::string& field, RowValue& value)
{
    if (field.empty())
        return false;
    if (field[0] == 's') {
        std::string text;
        if (!Unescaped(field.substr(1), text))
            return false;
        value = std::move(text);
        return true;
    }
    if (field[0] != 'i' || field.size() < 2)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long number = strtoll(field.c_str() + 1, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    value = static_cast<int64_t>(number);
    return true;
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Writes all of text to fd; the errno of the failure, or 0.
int WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// What NewFileName puts between the name and the suffix: "000000000000.000000-0000-<pid>", so
// that the files of a holder named "a" are not taken for those of one named "a-1".
bool IsStamp(const std::string& text)
{
    const char* shape = "dddddddddddd.dddddd-dddd-";
    const size_t fixed = strlen(shape);
    if (text.size() <= fixed)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (i < fixed ? (shape[i] == 'd' ? !digit : text[i] != shape[i]) : !digit)
            return false;
    }
    return true;
}

void SyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string DescribeRecord(const KeptRecord& record)
{
    return DescribeValues(record.kind, record.values);
}

std::string FormatKeptRecords(const std::string& name, const std::vector<KeptRecord>& records)
{
    std::string text = std::string(kMagic) + " " + std::to_string(kVersion) + "\nname " + Escaped(name) + "\n";
    for (const KeptRecord& record : records) {
        text += Escaped(record.kind);
        for (const RowValue& value : record.values) {
            if (const auto* number = std::get_if<int64_t>(&value))
                text += "\ti" + std::to_string(*number);
            else
                text += "\ts" + Escaped(std::get<std::string>(value));
        }
        text += '\n';
    }
    char end[64];
    snprintf(end, sizeof(end), "end %zu %016" PRIx64 "\n", records.size(), Fnv1a(text));
    return text + end;
}

bool ParseKeptRecords(const std::string& text, const std::string& name, std::vector<KeptRecord>& records,
                      std::string& reason)
{
    records.clear();
    const std::string magic = std::string(kMagic) + " ";
    if (text.compare(0, magic.size(), magic) != 0) {
        reason = "not a file of kept rows";
        return false;
    }
    const size_t firstEnd = text.find('\n');
    if (firstEnd == std::string::npos) {
        reason = "truncated";
        return false;
    }
    const std::string version = text.substr(magic.size(), firstEnd - magic.size());
    if (version != std::to_string(kVersion)) {
        reason = "of another version (" + version + "; this gateway reads " + std::to_string(kVersion) + ")";
        return false;
    }
    // The last line is the end line; everything before it is summed.
    if (text.empty() || text.back() != '\n') {
        reason = "truncated";
        return false;
    }
    const size_t endStart = text.rfind('\n', text.size() - 2);
    const std::string endLine = text.substr(endStart + 1, text.size() - endStart - 2);
    size_t count = 0;
    uint64_t sum = 0;
    char extra = 0;
    if (sscanf(endLine.c_str(), "end %zu %16" SCNx64 "%c", &count, &sum, &extra) != 2) {
        reason = "truncated";
        return false;
    }
    const std::string body = text.substr(0, endStart + 1);
    if (Fnv1a(body) != sum) {
        reason = "corrupt (its check sum does not match)";
        return false;
    }
    std::istringstream lines(body);
    std::string line;
    std::getline(lines, line);  // magic and version, checked above
    std::getline(lines, line);
    std::string fileName;
    if (line.compare(0, 5, "name ") != 0 || !Unescaped(line.substr(5), fileName) || fileName != name) {
        reason = "kept by another module (" + line + ")";
        return false;
    }
    while (std::getline(lines, line)) {
        const std::vector<std::string> fields = SplitTabs(line);
        KeptRecord record;
        if (!Unescaped(fields[0], record.kind) || record.kind.empty()) {
            reason = "corrupt (a record without its kind)";
            return false;
        }
        for (size_t i = 1; i < fields.size(); ++i) {
            RowValue value;
            if (!ParseValue(fields[i], value)) {
                reason = "corrupt (a value that cannot be read)";
                return false;
            }
            record.values.push_back(std::move(value));
        }
        records.push_back(std::move(record));
    }
    if (records.size() != count) {
        reason = "corrupt (" + std::to_string(records.size()) + " records where it says " + std::to_string(count) + ")";
        records.clear();
        return false;
    }
    return true;
}

CKeptFiles::CKeptFiles(fs::path folder, std::string name, std::function<void(const std::string&)> warn)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_warn(std::move(warn))
{
}

fs::path CKeptFiles::ConfiguredFolder()
{
    if (const CModuleApp* app = getApp())
        return ConfiguredFolder(*app);
    return kDefaultFolder;
}

fs::path CKeptFiles::ConfiguredFolder(const CModuleApp& app)
{
    std::string folder = app.getCfgString("PATH", "KEEP");
    if (folder.empty() && app.GetIni() == nullptr) {
        CIniDoc doc;
        if (doc.LoadFile(KelCfgPath().c_str()) >= 0)
            folder = doc.GetValue("PATH", "KEEP", "");
    }
    return folder.empty() ? fs::path(kDefaultFolder) : fs::path(folder);
}

void CKeptFiles::Warn(const std::string& text) const
{
    if (m_warn)
        m_warn(text);
    else
        log_warn("%s", text.c_str());
}

fs::path CKeptFiles::NewFileName() const
{
    // Names sort in the order the files were written: the wall-clock time to the microsecond,
    // then a counter for two files of one microsecond, then the process.
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[96];
    snprintf(stamp, sizeof(stamp), "-%012lld.%06ld-%04u-%d", static_cast<long long>(now.tv_sec),
             now.tv_nsec / 1000, counter++ % 10000, static_cast<int>(getpid()));
    return m_folder / (m_name + stamp + kSuffix);
}

bool CKeptFiles::Save(const std::vector<KeptRecord>& records, fs::path* file)
{
    if (records.empty())
        return true;
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec) {
        Warn("the folder of kept rows " + m_folder.string() + " cannot be made: " + ec.message());
        return false;
    }
    const fs::path target = NewFileName();
    const fs::path partial = target.string() + kPartial;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Warn("kept rows cannot be written to " + partial.string() + ": " + ErrnoText(errno));
        return false;
    }
    int error = WriteAll(fd, FormatKeptRecords(m_name, records));
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(partial.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(partial.c_str());
        Warn("kept rows cannot be written to " + target.string() + ": " + ErrnoText(error));
        return false;
    }
    SyncFolder(m_folder);
    if (file != nullptr)
        *file = target;
    return true;
}

bool CKeptFiles::SaveOrLog(const std::vector<KeptRecord>& records,
                           const std::function<std::string(const std::string& file)>& kept, const std::string& lost,
                           const std::string& perRecord)
{
    fs::path file;
    if (Save(records, &file)) {
        if (!records.empty())
            Warn(kept(file.string()));
        return true;
    }
    Warn(lost);
    for (const KeptRecord& record : records)
        Warn(perRecord + DescribeRecord(record));
    return false;
}

std::vector<fs::path> CKeptFiles::Files() const
{
    std::vector<fs::path> files;
    std::error_code ec;
    const std::string prefix = m_name + "-";
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.size() > prefix.size() + strlen(kSuffix) && file.compare(0, prefix.size(), prefix) == 0 &&
            file.compare(file.size() - strlen(kSuffix), strlen(kSuffix), kSuffix) == 0 &&
            IsStamp(file.substr(prefix.size(), file.size() - prefix.size() - strlen(kSuffix))))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<KeptRecord> CKeptFiles::Take()
{
    std::vector<KeptRecord> all;
    for (const fs::path& file : Files()) {
        std::string text;
        std::string reason;
        {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                reason = "unreadable: " + ErrnoText(errno);
            } else {
                std::ostringstream buffer;
                buffer << in.rdbuf();
                if (in.bad())
                    reason = "unreadable";
                text = buffer.str();
            }
        }
        std::vector<KeptRecord> records;
        if (reason.empty())
            ParseKeptRecords(text, m_name, records, reason);
        if (!reason.empty()) {
            const fs::path aside = file.string() + ".bad";
            std::error_code ec;
            fs::rename(file, aside, ec);
            Warn("the file of kept rows " + file.string() + " is " + reason +
                 (ec ? "; it cannot be moved aside either (" + ec.message() + ") and is left where it is"
                     : "; moved aside to " + aside.string() + ", its rows are not stored"));
            continue;
        }
        // Removed before its rows are handed out: a file that stays would be stored again at
        // the next start.
        if (::unlink(file.c_str()) != 0) {
            Warn("the file of kept rows " + file.string() + " cannot be removed (" + ErrnoText(errno) +
                 "); its " + std::to_string(records.size()) + " rows are not stored, so that they are never stored twice");
            continue;
        }
        log_info("%zu kept rows read from %s", records.size(), file.string().c_str());
        for (KeptRecord& record : records)
            all.push_back(std::move(record));
    }
    if (!all.empty())
        SyncFolder(m_folder);
    return all;
}
