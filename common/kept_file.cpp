// CKeptFiles, CKeptFile and the text form of kept records (kept_file.h). A file reads:
//     kel-kept 2
//     name <the holder's name>
//     stored <ten digits: how many records from the front are stored>
//     <kind>\t<value>\t<value>...        one line per record; a value is "i<number>" or
//     ...                                "s<text>" with \\, \t, \n and \r escaped
//     end <records> <FNV-1a 64 of every byte before this line, in hex>
// so a file cut short lacks its last line or its sum, and a changed byte breaks the sum. The sum
// counts the digits of the stored line as zeros, so that the count is rewritten in place (ten
// bytes in the file's first block, then flushed) without touching the rest. Files of version 1
// (the same without the stored line) are still read, and written again as version 2 before
// anything is stored from them.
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
#include <sstream>

#include "common/ini_doc.h"
#include "common/kel_cfg.h"
#include "common/module_app.h"
#include "common/module_frame.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMagic = "kel-kept";
constexpr int kVersion = 2;
constexpr int kOldVersion = 1;  // without the stored line
constexpr const char* kSuffix = ".kept";
constexpr const char* kPartial = ".part";
constexpr const char* kStoredKey = "stored ";
constexpr size_t kCountDigits = 10;

constexpr uint64_t kFnvStart = 14695981039346656037ULL;

uint64_t Fnv1a(uint64_t hash, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The sum of text[0, size) with the count's digits at countOffset (npos: none) taken as zeros.
uint64_t BodySum(const std::string& text, size_t size, size_t countOffset)
{
    if (countOffset == std::string::npos || countOffset + kCountDigits > size)
        return Fnv1a(kFnvStart, text.data(), size);
    constexpr char zeros[kCountDigits + 1] = "0000000000";
    uint64_t hash = Fnv1a(kFnvStart, text.data(), countOffset);
    hash = Fnv1a(hash, zeros, kCountDigits);
    return Fnv1a(hash, text.data() + countOffset + kCountDigits, size - countOffset - kCountDigits);
}

std::string CountDigits(size_t count)
{
    char digits[32];
    snprintf(digits, sizeof(digits), "%0*zu", static_cast<int>(kCountDigits), count);
    return digits;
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


// Writes text whole to a new file named file: into "<file>.part", flushed, then renamed. The
// errno of the failure (and nothing left), or 0.
int WriteWhole(const fs::path& file, const std::string& text)
{
    const fs::path partial = file.string() + kPartial;
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, text);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(partial.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(partial.c_str());
    return error;
}

// Reads exactly size bytes of fd from offset; the errno of the failure, or 0 (EIO for a file
// that ends sooner).
int ReadAll(int fd, std::string& out, size_t size)
{
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string Header(const std::string& name)
{
    return std::string(kMagic) + " " + std::to_string(kVersion) + "\nname " + Escaped(name) + "\n" + kStoredKey +
           CountDigits(0) + "\n";
}

std::string RecordLine(const KeptRecord& record)
{
    std::string line = Escaped(record.kind);
    for (const RowValue& value : record.values) {
        if (const auto* number = std::get_if<int64_t>(&value))
            line += "\ti" + std::to_string(*number);
        else
            line += "\ts" + Escaped(std::get<std::string>(value));
    }
    line += '\n';
    return line;
}

std::string EndLine(size_t count, uint64_t sum)
{
    char end[64];
    snprintf(end, sizeof(end), "end %zu %016" PRIx64 "\n", count, sum);
    return end;
}

// Where the count's digits are in a file of name.
size_t CountOffset(const std::string& name)
{
    return Header(name).size() - kCountDigits - 1;
}

// header + lines + the end line over them.
std::string WholeFile(const std::string& name, const std::string& lines, size_t count)
{
    std::string text = Header(name) + lines;
    return text + EndLine(count, BodySum(text, text.size(), CountOffset(name)));
}

// The bytes of a file looked at before it is read: its first line.
constexpr size_t kHeadLook = 32;

// The end line's bytes at most: "end " + 20 digits + " " + 16 digits + "\n".
constexpr size_t kEndLineMax = 42;

// Checks the first line, which a file that is not ours fails at once; the reason, or "".
std::string FirstLineReason(const std::string& text, int* version)
{
    const std::string magic = std::string(kMagic) + " ";
    if (text.compare(0, magic.size(), magic) != 0)
        return "not a file of kept rows";
    const size_t firstEnd = text.find('\n');
    if (firstEnd == std::string::npos)
        return "truncated";
    const std::string number = text.substr(magic.size(), firstEnd - magic.size());
    if (number == std::to_string(kVersion) || number == std::to_string(kOldVersion)) {
        if (version != nullptr)
            *version = number == std::to_string(kVersion) ? kVersion : kOldVersion;
        return "";
    }
    return "of another version (" + number + "; this gateway reads " + std::to_string(kVersion) + ")";
}

// ParseKeptRecords, with where the count's digits are (npos in a file of version 1).
bool ParseFile(const std::string& text, const std::string& name, std::vector<KeptRecord>& records,
               std::string& reason, size_t& stored, size_t& countOffset, int& version)
{
    records.clear();
    stored = 0;
    countOffset = std::string::npos;
    reason = FirstLineReason(text, &version);
    if (!reason.empty())
        return false;
    // The last line is the end line; everything before it is summed.
    if (text.back() != '\n') {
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
    // Where the stored line's digits would be, found before the sum is checked.
    const size_t firstEnd = text.find('\n');
    const size_t nameEnd = text.find('\n', firstEnd + 1);
    if (version == kVersion && nameEnd != std::string::npos && nameEnd < endStart &&
        text.compare(nameEnd + 1, strlen(kStoredKey), kStoredKey) == 0)
        countOffset = nameEnd + 1 + strlen(kStoredKey);
    if (BodySum(text, endStart + 1, countOffset) != sum) {
        reason = "corrupt (its check sum does not match)";
        return false;
    }
    std::istringstream lines(text.substr(0, endStart + 1));
    std::string line;
    std::getline(lines, line);  // magic and version, checked above
    std::getline(lines, line);
    std::string fileName;
    if (line.compare(0, 5, "name ") != 0 || !Unescaped(line.substr(5), fileName) || fileName != name) {
        reason = "kept by another module (" + line + ")";
        return false;
    }
    if (version == kVersion) {
        std::getline(lines, line);
        char* end = nullptr;
        const std::string digits = line.size() > strlen(kStoredKey) ? line.substr(strlen(kStoredKey)) : "";
        stored = strtoull(digits.c_str(), &end, 10);
        if (countOffset == std::string::npos || digits.size() != kCountDigits || *end != '\0') {
            reason = "corrupt (its count of stored records cannot be read)";
            return false;
        }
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
    if (records.size() != count || stored > count) {
        reason = records.size() != count ? "corrupt (" + std::to_string(records.size()) + " records where it says " +
                                               std::to_string(count) + ")"
                                         : "corrupt (" + std::to_string(stored) + " of its " + std::to_string(count) +
                                               " records stored)";
        records.clear();
        return false;
    }
    return true;
}

}  // namespace

std::string DescribeRecord(const KeptRecord& record)
{
    return DescribeValues(record.kind, record.values);
}

std::string FormatKeptRecords(const std::string& name, const std::vector<KeptRecord>& records)
{
    std::string lines;
    for (const KeptRecord& record : records)
        lines += RecordLine(record);
    return WholeFile(name, lines, records.size());
}

bool ParseKeptRecords(const std::string& text, const std::string& name, std::vector<KeptRecord>& records,
                      std::string& reason, size_t* stored)
{
    size_t count = 0;
    size_t offset = 0;
    int version = 0;
    const bool ok = ParseFile(text, name, records, reason, count, offset, version);
    if (stored != nullptr)
        *stored = count;
    return ok;
}

// ---- one file being stored ----------------------------------------------------------------

CKeptFile::CKeptFile(fs::path path, std::string name, int fd, size_t countOffset, std::vector<KeptRecord> records,
                     size_t stored, std::function<void(const std::string&)> warn)
    : m_path(std::move(path)),
      m_name(std::move(name)),
      m_fd(fd),
      m_countOffset(countOffset),
      m_records(std::move(records)),
      m_stored(stored),
      m_beyond(m_records.size(), false),
      m_warn(std::move(warn))
{
}

CKeptFile::~CKeptFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CKeptFile::Warn(const std::string& text) const
{
    if (m_warn)
        m_warn(text);
    else
        log_warn("%s", text.c_str());
}

bool CKeptFile::IsStored(size_t index) const
{
    return index < m_stored || (index < m_beyond.size() && m_beyond[index]);
}

size_t CKeptFile::LeftCount() const
{
    return m_records.size() - m_stored - m_beyondCount;
}

std::vector<KeptRecord> CKeptFile::Left() const
{
    std::vector<KeptRecord> left;
    for (size_t i = m_stored; i < m_records.size(); ++i)
        if (!m_beyond[i])
            left.push_back(m_records[i]);
    return left;
}

bool CKeptFile::MarkStoredUpTo(size_t count)
{
    count = std::min(count, m_records.size());
    if (count <= m_stored || m_removed)
        return true;
    for (size_t i = m_stored; i < count; ++i)
        m_beyondCount -= m_beyond[i] ? 1 : 0;  // now within the run
    m_stored = count;
    while (m_stored < m_records.size() && m_beyond[m_stored]) {
        --m_beyondCount;
        ++m_stored;
    }
    return WriteCount();
}

bool CKeptFile::MarkStored(size_t index)
{
    if (index >= m_records.size() || IsStored(index) || m_removed)
        return true;
    if (index != m_stored) {
        m_beyond[index] = true;  // the count on disk says only the run from the front
        ++m_beyondCount;
        return true;
    }
    return MarkStoredUpTo(index + 1);
}

void CKeptFile::Remove()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_removed = true;
    SyncFolder(m_path.parent_path());
}

bool CKeptFile::WriteCount()
{
    int unlinkError = 0;
    if (m_stored == m_records.size()) {
        if (::unlink(m_path.c_str()) == 0) {
            Remove();
            return true;
        }
        unlinkError = errno;
    }
    // Ten bytes in the file's first block: the disk writes them whole.
    const std::string digits = CountDigits(m_stored);
    int error = 0;
    if (m_fd < 0)
        error = EBADF;
    else if (::pwrite(m_fd, digits.data(), digits.size(), static_cast<off_t>(m_countOffset)) !=
             static_cast<ssize_t>(digits.size()))
        error = errno;
    else if (::fdatasync(m_fd) != 0)
        error = errno;
    if (error != 0) {
        Warn("the count of stored rows cannot be written into the file of kept rows " + m_path.string() + " (" +
             std::strerror(error) + "); its first " + std::to_string(m_stored) +
             " rows may be stored again at the next start");
        return false;
    }
    if (m_stored == m_records.size())
        Warn("the file of kept rows " + m_path.string() + " has every row stored but cannot be removed (" +
             std::strerror(unlinkError) + "); the next start removes it");
    return true;
}

bool CKeptFile::Shorten()
{
    if (m_removed)
        return true;
    const std::vector<KeptRecord> left = Left();
    if (left.empty())
        return MarkStoredUpTo(m_records.size());
    if (left.size() == m_records.size() - m_stored && m_stored == 0)
        return true;  // nothing stored: the file is what is left already
    const int error = WriteWhole(m_path, FormatKeptRecords(m_name, left));
    if (error != 0) {
        Warn("the file of kept rows " + m_path.string() + " cannot be shortened to the " +
             std::to_string(left.size()) + " rows left (" + std::strerror(error) + ")");
        return false;
    }
    SyncFolder(m_path.parent_path());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    m_countOffset = CountOffset(m_name);
    m_records = left;
    m_stored = 0;
    m_beyond.assign(m_records.size(), false);
    m_beyondCount = 0;
    return true;
}

// ---- the files of one name ----------------------------------------------------------------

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
    // The records in files of at most kMaxFileBytes each, in order.
    const std::string header = Header(m_name);
    std::vector<std::string> texts;
    std::string lines;
    size_t count = 0;
    for (const KeptRecord& record : records) {
        std::string line = RecordLine(record);
        if (header.size() + line.size() + kEndLineMax > kMaxFileBytes) {
            Warn("a kept row of " + std::to_string(line.size()) + " bytes is larger than a file of kept rows may be (" +
                 std::to_string(kMaxFileBytes) + " bytes); the rows are not kept");
            return false;
        }
        if (header.size() + lines.size() + line.size() + kEndLineMax > kMaxFileBytes) {
            texts.push_back(WholeFile(m_name, lines, count));
            lines.clear();
            count = 0;
        }
        lines += line;
        ++count;
    }
    texts.push_back(WholeFile(m_name, lines, count));
    std::vector<fs::path> written;
    for (const std::string& text : texts) {
        const fs::path target = NewFileName();
        const int error = WriteWhole(target, text);
        if (error != 0) {
            for (const fs::path& done : written)
                ::unlink(done.c_str());
            Warn("kept rows cannot be written to " + target.string() + ": " + ErrnoText(error));
            return false;
        }
        written.push_back(target);
    }
    SyncFolder(m_folder);
    if (file != nullptr)
        *file = written.front();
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

bool CKeptFiles::Waiting() const
{
    return !Files().empty();
}

std::unique_ptr<CKeptFile> CKeptFiles::Next()
{
    for (const fs::path& file : Files())
        if (std::unique_ptr<CKeptFile> opened = OpenFile(file))
            return opened;
    return nullptr;
}

std::vector<std::unique_ptr<CKeptFile>> CKeptFiles::Open()
{
    std::vector<std::unique_ptr<CKeptFile>> all;
    for (const fs::path& file : Files())
        if (std::unique_ptr<CKeptFile> opened = OpenFile(file))
            all.push_back(std::move(opened));
    return all;
}

std::unique_ptr<CKeptFile> CKeptFiles::OpenFile(const fs::path& file)
{
    std::string reason;
    std::vector<KeptRecord> records;
    size_t stored = 0;
    size_t countOffset = std::string::npos;
    int version = 0;
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return nullptr;  // gone since the folder was listed
        if (error == EISDIR) {
            reason = "a folder, not a file";
        } else if (error == EACCES || error == EROFS || error == EPERM || error == ETXTBSY) {
            // Readable perhaps, but what is stored from it could not be counted.
            Warn("the file of kept rows " + file.string() + " cannot be opened for writing (" + ErrnoText(error) +
                 "); its rows are not stored, so that they are never stored twice; it is left where it is");
            return nullptr;
        } else {
            reason = "unreadable: " + ErrnoText(error);
        }
    } else {
        // Looked at before it is read: a file that is not ours, or larger than any stop writes,
        // is not read into memory at all.
        struct stat st {};
        std::string head;
        if (::fstat(fd, &st) != 0) {
            reason = "unreadable: " + ErrnoText(errno);
        } else if (!S_ISREG(st.st_mode)) {
            reason = "not a plain file";
        } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
            reason = "larger than any stop writes (" + std::to_string(st.st_size) + " bytes; a file holds at most " +
                     std::to_string(kMaxFileBytes) + ")";
        } else if (int error = ReadAll(fd, head, std::min<size_t>(st.st_size, kHeadLook)); error != 0) {
            reason = "unreadable: " + ErrnoText(error);
        } else {
            reason = FirstLineReason(head, nullptr);
            // A look that ends within the first line leaves the judgement to the whole reading.
            if (reason == "truncated" && head.size() == kHeadLook)
                reason.clear();
        }
        if (reason.empty()) {
            std::string text;
            if (int error = ReadAll(fd, text, static_cast<size_t>(st.st_size)); error != 0)
                reason = "unreadable: " + ErrnoText(error);
            else
                ParseFile(text, m_name, records, reason, stored, countOffset, version);
        }
    }
    if (!reason.empty()) {
        if (fd >= 0)
            ::close(fd);
        const fs::path aside = file.string() + ".bad";
        std::error_code ec;
        fs::rename(file, aside, ec);
        Warn("the file of kept rows " + file.string() + " is " + reason +
             (ec ? "; it cannot be moved aside either (" + ec.message() + ") and is left where it is"
                 : "; moved aside to " + aside.string() + ", its rows are not stored"));
        return nullptr;
    }
    if (version == kOldVersion) {
        // Written again in this version's form, which has the count, before anything is stored.
        ::close(fd);
        fd = -1;
        const int error = WriteWhole(file, FormatKeptRecords(m_name, records));
        if (error == 0)
            fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            Warn("the file of kept rows " + file.string() + " cannot be written in this version's form (" +
                 ErrnoText(error != 0 ? error : errno) + "); its rows are not stored, so that they are never stored "
                 "twice; it is left where it is");
            return nullptr;
        }
        SyncFolder(m_folder);
        countOffset = CountOffset(m_name);
        stored = 0;
    }
    std::unique_ptr<CKeptFile> opened(
        new CKeptFile(file, m_name, fd, countOffset, std::move(records), stored, m_warn));
    if (opened->Finished()) {
        // Every row is stored: a hard end came between the last count and the removal, or the
        // removal failed. The file goes now, and nothing of it is stored again.
        opened->WriteCount();
        return nullptr;
    }
    if (stored == 0)
        log_info("%zu kept rows read from %s", opened->Records().size(), file.string().c_str());
    else
        log_info("%zu kept rows read from %s, of which %zu were stored before", opened->Records().size(),
                 file.string().c_str(), stored);
    return opened;
}
