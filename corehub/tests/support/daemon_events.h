// DaemonEvents: the events the core hands the daemon (fpEventCallBack), captured for the tests
// that look at what reaches the console: lifecycle, run-time changes, plug-in hosts, router.
// The callback is one process-wide pointer, so one capture lives at a time; events arrive on
// the core's threads and are read on the test's, under one lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/event_item.h"

namespace kel::test {

class DaemonEvents {
public:
    // Empties what an earlier capture left and installs the callback; the destructor removes it.
    DaemonEvents();
    ~DaemonEvents();
    DaemonEvents(const DaemonEvents&) = delete;
    DaemonEvents& operator=(const DaemonEvents&) = delete;

    // The events so far, in the order they arrived; Take empties the list as well.
    std::vector<CEventItem> All() const;
    std::vector<CEventItem> Take();
    void Clear();

    // Those that match / whose text contains part / whose identify ends with tail.
    std::vector<CEventItem> Where(const std::function<bool(const CEventItem&)>& match) const;
    std::vector<CEventItem> WithText(const std::string& part) const;
    std::vector<CEventItem> EndingWith(const std::string& tail) const;
};

}  // namespace kel::test
