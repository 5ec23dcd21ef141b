// Rows a module still held when it stopped (events the database did not take, kept rows of a
// plug-in, SMS not sent yet), kept on disk in the gateway's own folder ([PATH] KEEP) until they
// are stored. One form serves every holder: a file is a list of records, each a kind (the
// holder's own word for what the row is) and its values, numbers or texts. Each stop writes a
// file of its own, so nothing written earlier is replaced. A later run opens the files of its
// name, oldest first, when it can store their rows, and counts in each file the records it has
// stored (the count is flushed to the disk after each write); a file goes once all its records
// are stored. So a hard end (a kill, a crash, a power cut) loses no record that was on disk,
// and stores again at most the records of the one write under way.
// A file that cannot be read (a folder, too large, truncated, corrupt, of another version) is
// reported and moved aside, never handed out. Writing the records into memory queues, and
// logging what could not be kept, is the holder's part.
// Threads: an object is used by one thread at a time; files of different names never meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/row_write.h"

class CModuleApp;

struct KeptRecord {
    std::string kind;
    std::vector<RowValue> values;

    bool operator==(const KeptRecord& other) const { return kind == other.kind && values == other.values; }
};

// The record as the log shows it: "sysevt (0, '退出监控', 1765800000, 1)".
std::string DescribeRecord(const KeptRecord& record);

// One file of kept rows opened for storing (CKeptFiles::Next, Open). Its records stay on disk
// until the holder says they are stored.
class CKeptFile {
public:
    ~CKeptFile();
    CKeptFile(const CKeptFile&) = delete;
    CKeptFile& operator=(const CKeptFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Every record of the file as it was written, the stored ones among them.
    const std::vector<KeptRecord>& Records() const { return m_records; }
    // How many records from the front are stored (by this run or an earlier one).
    size_t Stored() const { return m_stored; }
    // Whether record index is stored.
    bool IsStored(size_t index) const;
    // The records not stored yet, in order.
    std::vector<KeptRecord> Left() const;
    size_t LeftCount() const;
    // Every record stored: the file is gone.
    bool Finished() const { return LeftCount() == 0; }

    // The first count records are stored. The file counts the run of stored records from its
    // front and flushes that count to the disk before this returns; once every record is
    // stored the file is removed. A holder that stores records out of their order (MarkStored)
    // gets the run from the front counted; a hard end loses none and may repeat those stored
    // beyond the run. False, with a warning, when the count could not be written (the records
    // may then be stored again at the next start).
    bool MarkStoredUpTo(size_t count);
    bool MarkStored(size_t index);
    // Writes the file again with only the records not stored yet (whole, beside it, then over
    // it), or removes it when none is left: for a holder that stored out of order and stops, so
    // that the next start repeats nothing. False, with a warning, when that failed (the file then
    // stays as it was).
    bool Shorten();

private:
    friend class CKeptFiles;
    CKeptFile(std::filesystem::path path, std::string name, int fd, size_t countOffset,
              std::vector<KeptRecord> records, size_t stored, std::function<void(const std::string&)> warn);
    // Writes m_stored into the file's count and flushes it; removes the file when all are stored.
    bool WriteCount();
    void Remove();
    void Warn(const std::string& text) const;

    std::filesystem::path m_path;
    std::string m_name;
    int m_fd = -1;              // open for writing the count while the file exists
    size_t m_countOffset = 0;   // where the count's digits are
    std::vector<KeptRecord> m_records;
    size_t m_stored = 0;        // the run of stored records from the front, as the file says
    std::vector<bool> m_beyond; // records stored beyond the run (MarkStored out of order)
    size_t m_beyondCount = 0;   // how many of them lie beyond the run
    bool m_removed = false;
    std::function<void(const std::string&)> m_warn;
};

class CKeptFiles {
public:
    // The default folder, when [PATH] KEEP is not set.
    static constexpr const char* kDefaultFolder = "/var/lib/kel/kept";
    // No stop writes a file larger than this (Save splits a larger list into several files), so
    // a larger file is not one of ours and is set aside unread.
    static constexpr uint64_t kMaxFileBytes = 16u << 20;

    // folder: where the files lie (created when missing); name: whose files they are, a plain
    // file name such as "libcorehub.so-events"; warn: a warning of the module's log (the
    // module's log_warn when empty).
    CKeptFiles(std::filesystem::path folder, std::string name,
               std::function<void(const std::string&)> warn = {});

    // The folder the settings of app (the module's own application object when none is
    // given) name: [PATH] KEEP, else kDefaultFolder. An object that reads no settings document
    // of its own (some processors' objects) reads the key from the file.
    static std::filesystem::path ConfiguredFolder();
    static std::filesystem::path ConfiguredFolder(const CModuleApp& app);

    // Writes records into new files of this name (nothing for an empty list; more than one file
    // only where one would pass kMaxFileBytes): each written whole to a temporary file, flushed
    // to the disk, then given its name, so a file under that name is always complete. False,
    // with the reason in the log, when any step failed (a folder that cannot be made or written,
    // a full disk, a record larger than a file may be); no part of a failed save is left. The
    // caller then logs the records themselves. file, when given, receives the (first) new file's
    // path.
    bool Save(const std::vector<KeptRecord>& records, std::filesystem::path* file = nullptr);
    // Save, then warnings of the holder's own: kept(path of the file) when the records are kept;
    // otherwise lost, then one line for each record, perRecord followed by its content. Whether
    // they were kept.
    bool SaveOrLog(const std::vector<KeptRecord>& records,
                   const std::function<std::string(const std::string& file)>& kept, const std::string& lost,
                   const std::string& perRecord);

    // Whether a file of this name lies in the folder (a look at the folder only; it may still
    // prove unreadable when opened).
    bool Waiting() const;
    // The oldest file of this name with records not stored yet, opened; null when there is none.
    // Files that cannot be read on the way are reported and renamed "<file>.bad" (or left where
    // they are, reported, when even that fails); a file that cannot be written (so what is
    // stored from it could not be counted) is reported and left, and not handed out, so that
    // nothing is stored twice.
    std::unique_ptr<CKeptFile> Next();
    // Every such file, oldest first, for a holder that takes all its kept rows at once.
    std::vector<std::unique_ptr<CKeptFile>> Open();

    const std::filesystem::path& Folder() const { return m_folder; }
    const std::string& Name() const { return m_name; }

private:
    void Warn(const std::string& text) const;
    // This name's complete files, oldest first.
    std::vector<std::filesystem::path> Files() const;
    std::filesystem::path NewFileName() const;
    // Opens one file: null when it is set aside, left, or has nothing left to store.
    std::unique_ptr<CKeptFile> OpenFile(const std::filesystem::path& file);

    std::filesystem::path m_folder;
    std::string m_name;
    std::function<void(const std::string&)> m_warn;
};

// The text form of records, as a file holds it, and its reading back; Parse gives false with
// the reason for a text that is truncated, corrupt or of another version, and stored receives
// the file's count of stored records. Used by CKeptFiles and by tests that make damaged files.
std::string FormatKeptRecords(const std::string& name, const std::vector<KeptRecord>& records);
bool ParseKeptRecords(const std::string& text, const std::string& name, std::vector<KeptRecord>& records,
                      std::string& reason, size_t* stored = nullptr);
