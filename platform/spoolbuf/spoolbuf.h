// CSpoolBuf: the small spool-file writer the core (its text logs) and the alarm plug-in (raw
// modem dumps) use: open a file for writing or appending, write bytes, close, and ask a file's
// size. One object writes one file at a time; it is not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CSpoolBuf {
public:
    CSpoolBuf() = default;
    ~CSpoolBuf();
    CSpoolBuf(const CSpoolBuf&) = delete;
    CSpoolBuf& operator=(const CSpoolBuf&) = delete;

    // Creates the file or empties it, for writing. Closes what was open before.
    bool open(const std::string& path);
    // Creates the file when missing; every write goes to its end.
    bool open_for_append(const std::string& path);
    // All len bytes, or false.
    bool write(const void* data, size_t len);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    void close();
    bool is_open() const { return m_fd >= 0; }

    // The file's size in bytes; 0 for a file that does not exist or cannot be read.
    static int64_t file_Size(const std::string& path);

private:
    bool OpenWith(const std::string& path, int flags);

    int m_fd = -1;
};
