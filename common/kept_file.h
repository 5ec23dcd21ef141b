// Rows a module still held when it stopped (events the database did not take, kept rows of a
// plug-in, SMS not sent yet), kept on disk in the gateway's own folder ([PATH] KEEP) until the
// module starts again. One form serves every holder: a file is a list of records, each a kind
// (the holder's own word for what the row is) and its values, numbers or texts. Each stop writes
// a file of its own, so nothing written earlier is replaced; the next start takes every file of
// its name, oldest first, and removes each as it takes it, so a record is handed out once.
// A file that cannot be read (truncated, corrupt, of another version, unreadable) is reported and
// moved aside, never handed out. Writing the records into memory queues, and logging what could
// not be kept, is the holder's part.
// Threads: an object is used by one thread at a time; files of different names never meet.
#pragma once

#include <filesystem>
#include <functional>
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

class CKeptFiles {
public:
    // The default folder, when [PATH] KEEP is not set.
    static constexpr const char* kDefaultFolder = "/var/lib/kel/kept";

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

    // Writes records into a new file of this name (nothing for an empty list): written whole to
    // a temporary file, flushed to the disk, then given its name, so a file under that name is
    // always complete. False, with the reason in the log, when any step failed (a folder that
    // cannot be made or written, a full disk); no part of a failed file is left. The caller then
    // logs the records themselves. file, when given, receives the new file's path.
    bool Save(const std::vector<KeptRecord>& records, std::filesystem::path* file = nullptr);
    // Save, then warnings of the holder's own: kept(path of the file) when the records are kept;
    // otherwise lost, then one line for each record, perRecord followed by its content. Whether
    // they were kept.
    bool SaveOrLog(const std::vector<KeptRecord>& records,
                   const std::function<std::string(const std::string& file)>& kept, const std::string& lost,
                   const std::string& perRecord);

    // Every record of this name's files, oldest file first, each file removed once read. A file
    // that cannot be read is reported and renamed "<file>.bad" (or left where it is, reported,
    // when even that fails); a file that is read but cannot be removed is reported and not
    // handed out, so it is never stored twice.
    std::vector<KeptRecord> Take();

    const std::filesystem::path& Folder() const { return m_folder; }
    const std::string& Name() const { return m_name; }

private:
    void Warn(const std::string& text) const;
    // This name's complete files, oldest first.
    std::vector<std::filesystem::path> Files() const;
    std::filesystem::path NewFileName() const;

    std::filesystem::path m_folder;
    std::string m_name;
    std::function<void(const std::string&)> m_warn;
};

// The text form of records, as a file holds it, and its reading back; Parse gives false with
// the reason for a text that is truncated, corrupt or of another version. Used by CKeptFiles and
// by tests that make damaged files.
std::string FormatKeptRecords(const std::string& name, const std::vector<KeptRecord>& records);
bool ParseKeptRecords(const std::string& text, const std::string& name, std::vector<KeptRecord>& records,
                      std::string& reason);
