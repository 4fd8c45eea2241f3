#pragma once

// The setting overrides a prompt list line may carry: the stored settings'
// own field table decides the names, the types and the ranges.

#include <string>
#include <string_view>

#include "base/json.h"

namespace varnook::frontend {

// Empty when `value` is a valid value of the setting `name`, otherwise why
// not (Japanese). Values are checked, not clamped: a list asks for them on
// purpose. Fields that follow the template are refused.
std::string promptListSettingProblem(std::string_view name, const Json& value);

}  // namespace varnook::frontend
