// Reading JSON text into a value, the one way every module does it (JsonCpp's reader with its
// default settings), and the members of a read object taken only when they have the expected
// type. Writing compact JSON is WriteCompactJson (event_item.h). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Json {
class Value;
}

// The text as one JSON value; false (out unspecified) for empty text or text that does not
// parse. Never throws.
bool ParseJsonText(std::string_view text, Json::Value& out);

// The member key of an object when it is a text, else "" (missing or another type).
std::string JsonTextMember(const Json::Value& obj, const char* key);
// The member key of an object when it is a number that fits 32 bits unsigned, else 0.
uint32_t JsonUIntMember(const Json::Value& obj, const char* key);
