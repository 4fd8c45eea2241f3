/*
 * Checks one override of a prompt list line against the settings' field table and returns the
 * message to show, or an empty string when the value fits. The name is looked up first, then
 * fields that follow the template are refused, and last the type of the field's member picks the
 * check for the value.
 */
#include "frontend/generation/prompt_list_settings.h"

#include <cmath>
#include <type_traits>

#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

std::string promptListSettingProblem(std::string_view name, const Json& value) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  const WorkflowSettingsField* field = findWorkflowSettingsField(name);
  if (!field) {
    std::string names;
    for (const WorkflowSettingsField& known : workflowSettingsFields()) {
      // Left out of the suggestions because the test after the lookup would refuse them.
      if (known.followsTemplate) continue;
      names += names.empty() ? "" : ", ";
      names += known.name;
    }
    return quoted + " という設定はありません（使える設定: prompt, negative, count, checkpoint, " + names + "）";
  }
  if (field->followsTemplate) return quoted + " はテンプレートで決まるため指定できません";
  // The visit is there for the member's type alone; no settings object is read or changed.
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_reference_t<decltype(std::declval<WorkflowSettings&>().*member)>;
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>) {
          const IntegerFieldRange range = field->integerRange;
          // A large unsigned value would wrap in the signed read below: 18446744073709551615 would
          // become -1 and could land inside a range. A number written as 5.0 is a float in JSON
          // and is refused here.
          const bool fits = value.is_number_integer() &&
                            (!value.is_number_unsigned() || value.get<std::uint64_t>() <= kMaxSafeInteger);
          if (fits && range.contains(value.get<std::int64_t>())) return {};
          return quoted + " は " + std::to_string(range.min) + "〜" + std::to_string(range.max) +
                 " の整数にしてください";
        } else if constexpr (std::is_same_v<T, double>) {
          const NumberFieldRange range = field->numberRange;
          const std::optional<double> number = jsonFiniteNumber(value);
          if (number && range.contains(*number)) return {};
          return quoted + " は " + numberJson(range.min).dump() + "〜" + numberJson(range.max).dump() +
                 " の数にしてください";
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!value.is_string()) return quoted + " は文字列にしてください";
          const std::string& text = value.get_ref<const std::string&>();
          // A field without acceptsText takes any string.
          if (field->acceptsText && !field->acceptsText(text))
            return quoted + " に \"" + text + "\" は使えません";
          return {};
        } else {
          // Numbers do not stand in for booleans, so 0 and 1 are refused.
          return value.is_boolean() ? std::string() : quoted + " は true か false にしてください";
        }
      },
      field->member);
}

}  // namespace varnook::frontend
