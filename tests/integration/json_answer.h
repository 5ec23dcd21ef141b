// A JSON answer of the web API read for the whole-road tests: the value, or null when the text
// does not parse (an empty body, say), so that a test's checks fail with what they expected.
// Tests that use it link JsonCpp::JsonCpp.
#pragma once

#include <json/reader.h>

#include <memory>
#include <string>

namespace kel::test {

inline Json::Value ParseAnswer(const std::string& text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

}  // namespace kel::test
