// CDbHold: the process's pool of MySQL connections, at most 32 handed out at a time, created
// lazily and kept open while idle. Every operation takes the one mutex; creating a connection
// happens under it, so requests queue behind a slow connect. Each failed attempt prints its two
// lines on the console; the log gets one warning when connections start failing, one when
// they work again (with the time away) and one, once, when the server refuses the login.
// The library's exports and load hook that own the one pool of the process are in
// dbhold_exports.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sql {
class Connection;
class Driver;
}  // namespace sql

class CDbHold {
public:
    static constexpr uint64_t kMaxInUse = 32;
    static constexpr uint64_t kAttempts = 3;

    // Takes a warning for the log; called without the pool's mutex held.
    using Warn = std::function<void(const std::string& text)>;

    CDbHold(std::string url, std::string user, std::string password, std::string database,
            Warn warn = {});
    virtual ~CDbHold();
    CDbHold(const CDbHold&) = delete;
    CDbHold& operator=(const CDbHold&) = delete;

    // Waits up to timeoutMs for a free slot, then hands out an idle connection or a new one;
    // null when no slot freed in time or no connection could be made.
    sql::Connection* getConnection(int timeoutMs);
    // Takes back a connection this pool handed out; anything else is ignored.
    void releaseConnection(sql::Connection* c);

    uint64_t inUse();
    size_t idleCount();

private:
    // What the last failed connect said.
    struct ConnectError {
        int code = 0;
        std::string text;
    };

    sql::Connection* create();
    void destroyAll();
    // The log's view of the server, updated after each request that had to connect; returns
    // the warnings to log once the mutex is released.
    std::vector<std::string> noteConnect(bool connected);

    uint64_t maxInUse_ = kMaxInUse;
    uint64_t attempts_ = kAttempts;
    std::string url_;
    std::string user_;
    std::string password_;
    std::string database_;
    std::condition_variable returned_;
    std::mutex mutex_;
    uint64_t inUse_ = 0;
    std::list<sql::Connection*> idle_;  // oldest returned first
    std::list<sql::Connection*> busy_;
    sql::Driver* driver_ = nullptr;
    Warn warn_;
    ConnectError lastError_;
    std::optional<std::chrono::steady_clock::time_point> failingSince_;
    bool loginRefusalLogged_ = false;
};
