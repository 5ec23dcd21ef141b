// The core's message catalogue: its numbered operator-visible texts (UTF-8: event texts,
// warnings, the words of status texts), exactly as the system shows them. A text with
// conversions is a printf format, filled by CCoreHubApp::Format (core_app.h) or
// formatCatalogue below; its arguments must match its conversions exactly (pass c_str()).
// The table is constant data: it can be read from any thread, also during the load hook.
#pragma once

#include <cstdarg>
#include <string>

// The text of message id, or null when the number is not in the catalogue.
const char* findCatalogueText(int id);
// The text of message id, or "" when the number is not in the catalogue.
std::string loadString(int id);
// Message id used as a printf format with the arguments; "" for an unknown number.
std::string vformatCatalogue(int id, va_list args);
std::string formatCatalogue(int id, ...);
