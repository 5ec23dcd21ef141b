// The only C++ that crosses a module boundary. Every other type in kel/boundary.h is plain C.
// Core, daemon and plug-ins are built by one compiler with one standard library, so these
// definitions are identical on both sides; the classes themselves live in common/ and are only
// named here, so that this header (and the kel_boundary target) links to nothing.
// Adding a type here means a new kind of object crosses: think twice.
#pragma once

#include <functional>
#include <string>

// Message list a caller hands to an entry point and owns (common/: 8 slots of 128 bytes).
class CMsgRtn;
// Point in time with cached local broken-down time (common/).
class CTime;

// The JSON value type of the key-value callbacks (driver code 28, processor code 35): the JSON
// library's own value, so both sides read and write it with the same code.
namespace Json {
class Value;
}
namespace brisko {
using Value = Json::Value;
}

namespace kel {
// Talk (driver code 13): the driver answers through reply, or reports a failure code through
// fail, at once or later on its own thread. Both arrive by value, so a driver may keep them.
using TalkReply = std::function<void(const std::string& reply)>;
using TalkFail = std::function<void(int code)>;
}  // namespace kel
