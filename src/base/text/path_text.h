#pragma once

// Paths as text, the way the user and ComfyUI write them: either separator may
// appear on any system. (Paths the file system hands back use std::filesystem.)

#include <string>
#include <string_view>

namespace varnook::text {

// What follows the last "/" or "\"; the whole text when there is none, and
// empty when the text ends with a separator.
std::string_view lastPathSegment(std::string_view path);

// Every "\" written as "/", so that both spellings of a path compare equal.
std::string withForwardSlashes(std::string_view path);

// The path without its trailing "/" and "\" characters.
std::string trimTrailingSeparators(std::string_view path);

// "\" when the path already holds one, else "/".
char separatorUsedBy(std::string_view path);

// base + separator + relative, with every "/" of `relative` written as
// `separator`.
std::string joinRelativePath(std::string_view base, char separator, std::string_view relative);

}  // namespace varnook::text
