// The command queue of a driver link (channel_cmd_queue.h).
#include "dasm/common/channel_cmd_queue.h"

#include <memory>

// Deletes the commands still queued; a command already taken by RemoveHead belongs to its caller
// and is not touched here.
CChannelCmdQueue::~CChannelCmdQueue()
{
    for (CChannelCmd* cmd : m_items)
        delete cmd;
}

bool CChannelCmdQueue::AddTail(CChannelCmd* cmd)
{
    if (cmd == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.push_back(cmd);
    return true;
}

CChannelCmd* CChannelCmdQueue::RemoveHead()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_items.empty())
        return nullptr;
    CChannelCmd* cmd = m_items.front();
    m_items.pop_front();
    return cmd;
}

bool CChannelCmdQueue::RunOne(const std::function<void(CChannelCmd& cmd)>& run)
{
    // RemoveHead has already released the mutex, so run may add commands to this same queue
    // without deadlock; the unique_ptr deletes the command after run returns, or if run throws.
    std::unique_ptr<CChannelCmd> cmd(RemoveHead());
    if (!cmd)
        return false;
    run(*cmd);
    return true;
}

size_t CChannelCmdQueue::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
}
