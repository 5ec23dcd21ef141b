// The spool-file writer over POSIX descriptors. Appends use O_APPEND, so records from two
// writers of one file never overwrite each other; descriptors are close-on-exec.
#include "spoolbuf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

CSpoolBuf::~CSpoolBuf()
{
    close();
}

// Closing first means reopening never leaves the earlier descriptor open; mode 0644 only applies
// when the file is created, and the umask reduces it.
bool CSpoolBuf::OpenWith(const std::string& path, int flags)
{
    close();
    m_fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

bool CSpoolBuf::open(const std::string& path)
{
    return OpenWith(path, O_TRUNC);
}

bool CSpoolBuf::open_for_append(const std::string& path)
{
    return OpenWith(path, O_APPEND);
}

// Loops because one write may store fewer bytes than asked, and retries on EINTR; a null pointer
// with zero length returns true without writing.
bool CSpoolBuf::write(const void* data, size_t len)
{
    if (m_fd < 0 || (data == nullptr && len > 0))
        return false;
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(m_fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void CSpoolBuf::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// A failed stat also returns 0, so a missing file and an empty file look the same.
int64_t CSpoolBuf::file_Size(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}
