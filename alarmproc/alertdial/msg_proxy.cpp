// The relay list (msg_proxy.h): recognising a request, keeping the requests and letting them
// expire.
#include "msg_proxy.h"

#include <algorithm>
#include <cctype>

#include "common/string_util.h"

namespace alertdial {

bool CMsgProxy::IsProxyCommand(const std::string& text, std::string& target, std::string& content)
{
    const std::string t = trim(text);
    const size_t colon = t.find(':');
    // "(12):x" gives target 12 and content x; a text of four characters or fewer, or with the
    // colon first or last, is refused.
    if (t.size() <= 4 || colon == std::string::npos || colon == 0 || colon == t.size() - 1)
        return false;
    const std::string head = trim(t.substr(0, colon));
    if (head.size() < 3 || head.front() != '(' || head.back() != ')')
        return false;
    // Blanks inside the parentheses go, so "( 12 )" also gives 12.
    const std::string number = trim(head.substr(1, head.size() - 2));
    if (number.size() < 2 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    target = number;
    // Not trimmed further: blanks right after the colon stay in the content.
    content = t.substr(colon + 1);
    return true;
}

void CMsgProxy::Add(const std::string& target, const std::string& requester, std::chrono::steady_clock::time_point now)
{
    m_items.push_back(std::make_unique<CProxyItem>(target, requester, now));
}

std::vector<std::string> CMsgProxy::RequestersOf(const std::string& number) const
{
    std::vector<std::string> out;
    // Walked from the end because items are appended in creation order; a number asked twice
    // yields its requester twice.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
        if ((*it)->target == number)
            out.push_back((*it)->requester);
    return out;
}

void CMsgProxy::Expire(std::chrono::steady_clock::time_point now)
{
    // An item exactly kLifetime old is removed too.
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const std::unique_ptr<CProxyItem>& item) { return now - item->created >= kLifetime; }),
                  m_items.end());
}

}  // namespace alertdial
