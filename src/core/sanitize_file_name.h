#pragma once

#include <string>
#include <string_view>

namespace varnook {

// Cleans a caller-given file name or name stem so that it is a single, safe
// path component: no separators, no reserved characters, no control
// characters, at most 80 characters. The result is never empty ("Varnook").
std::string sanitize_file_name(std::string_view name);

}  // namespace varnook
