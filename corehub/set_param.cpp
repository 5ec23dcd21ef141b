// The command entry's front. The dispatcher itself is built with the command vocabulary.
#include "corehub/set_param.h"

int SetParam(const char*, unsigned, unsigned, const char*, const char*, const char*)
{
    // Filled by the command entry: trims the texts and calls impSetParam with flags 0.
    return 0;
}
