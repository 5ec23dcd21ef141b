// The host services the real-time manager gets (see host_watch.h). The CPU sampler, the
// supervision and the hardware probe replace the idle base here once they exist.
#include "host_watch.h"

namespace webface {

std::unique_ptr<CHostWatch> CreateHostWatch()
{
    return std::make_unique<CHostWatch>();
}

}  // namespace webface
