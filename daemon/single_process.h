// SingleProcess: the one-instance-per-machine lock, a Unix-domain datagram socket bound to a
// path. Bound by us: we own the lock. Bound by a live process: another instance runs. Left
// behind by a dead process (nothing answers): removed and taken over.
// Used by the daemon and, to ask whether the guard daemon runs, by the hot-standby plug-in
// (target kel_single_process). Not thread-safe; one object per lock per process.
#pragma once

#include <string>

class SingleProcess {
public:
    explicit SingleProcess(std::string path);
    ~SingleProcess();
    SingleProcess(const SingleProcess&) = delete;
    SingleProcess& operator=(const SingleProcess&) = delete;

    // 1: another instance holds the lock; 0: this process owns it now; -1: no lock could be
    // set up. Messages go to standard output.
    int detect();

private:
    // Closes the socket and, when we bound the path, removes it.
    void release();

    int m_socket = -1;
    bool m_owner = false;
    std::string m_path;
};
