// The command queue of one driver link: commands for the link's equipment that must run on
// the link's scan thread (equipment configuration changes, commands that rebuild or talk to
// an equipment), in arrival order. Both drivers keep one per link.
// Threads: any thread adds, the scan thread takes; every member takes the queue's mutex.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

// One queued command for an equipment of the link.
struct CChannelCmd {
    unsigned equip = 0;
    std::string main;
    std::string minor;
    std::string value;
};

// FIFO of commands; owns those still queued.
class CChannelCmdQueue {
public:
    CChannelCmdQueue() = default;
    ~CChannelCmdQueue();
    CChannelCmdQueue(const CChannelCmdQueue&) = delete;
    CChannelCmdQueue& operator=(const CChannelCmdQueue&) = delete;

    // false for a null command; else appends it (the queue owns it) and gives true.
    bool AddTail(CChannelCmd* cmd);
    // The oldest command (the caller owns it), or null when empty.
    CChannelCmd* RemoveHead();
    // Takes the oldest command, runs it (without the queue's mutex) and deletes it; false when
    // the queue was empty.
    bool RunOne(const std::function<void(CChannelCmd& cmd)>& run);
    size_t Count();

private:
    std::mutex m_mutex;
    std::deque<CChannelCmd*> m_items;
};
