// Reading JSON text into a value, the one way every module does it (JsonCpp's reader with its
// default settings). Writing compact JSON is WriteCompactJson (event_item.h). Any thread.
#pragma once

#include <string_view>

namespace Json {
class Value;
}

// The text as one JSON value; false (out unspecified) for empty text or text that does not
// parse. Never throws.
bool ParseJsonText(std::string_view text, Json::Value& out);
