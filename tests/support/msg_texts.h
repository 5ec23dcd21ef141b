// The texts a plug-in entry point added to a message list, in order: what the test hosts of
// drivers and processors hand back to their tests. Header-only; needs common/ (kel_common).
#pragma once

#include <string>
#include <vector>

#include "common/msg_rtn.h"

namespace kel::test {

inline std::vector<std::string> messageTexts(const CMsgRtn& msgs)
{
    std::vector<std::string> out;
    for (int i = 0; i < msgs.MsgCount(); ++i)
        out.emplace_back(msgs.GetMsg(i));
    return out;
}

}  // namespace kel::test
