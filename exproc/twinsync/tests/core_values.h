// The core's answers the replication tests give the mirror: every YC of an equipment reads
// equipment x 10 + its number, every YX reads 1, both with a usable status word (0).
#pragma once

namespace twinsync::test {

inline int CoreYC(unsigned, unsigned equip, unsigned no, float& v)
{
    v = static_cast<float>(equip * 10 + no);
    return 0;
}

inline int CoreYX(unsigned, unsigned, unsigned, int& state)
{
    state = 1;
    return 0;
}

}  // namespace twinsync::test
