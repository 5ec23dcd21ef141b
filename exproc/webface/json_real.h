// A real in the text the JSON writer gives it: 17 significant digits in printf's "%g" form,
// with ".0" added when that has neither a point nor an exponent; not-a-number as null,
// infinities as +/-1e+9999. For the answers the web plug-in writes without a value tree
// (equip_requests.cpp), where a few hundred reals make up most of an answer's cost.
// Threads: any.
#pragma once

#include <string>

namespace webface {

// Appends v as the JSON writer writes it.
void AppendJsonReal(std::string& out, double v);

// Appends v as std::to_chars(general, precision 17), that is printf's "%.17g", which
// AppendJsonReal builds on: exact, from the binary value's decimal expansion in 128-bit
// integers where it fits (every float between 1e-4 and 1e38), else through std::to_chars.
void AppendG17(std::string& out, double v);

}  // namespace webface
