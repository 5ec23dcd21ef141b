// The HTTP kit's MIME table for file answers: by the file name's extension, compared without
// regard to case; "application/octet-stream" for any other.
#pragma once

#include <string>
#include <string_view>

namespace httpkit {

std::string mimeType(std::string_view path);

}  // namespace httpkit
