/*
 * Defines how generation settings are read, checked and written, along with the templates and
 * value lists they refer to. One table, workflowSettingsFields, ties each stored name to a member
 * and its limits, and reading, writing and filtering all loop over it or look names up in it.
 * There are two ways in: sanitizeWorkflowSettings forces values into range and drops bad ones,
 * while readUnclampedWorkflowSettings keeps them as typed so that a validator can object. Both
 * choose the rule for a field at compile time from the member's type. The tables are
 * function-local statics, so references and pointers into them stay valid while the program runs.
 */
#include "frontend/generation/workflow_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/rounding.h"

namespace varnook::frontend {

namespace {

// Clamped then rounded. Integers are handled exactly so that large seeds
// do not pass through a lossy double.
std::optional<std::int64_t> clampedInteger(const Json& v, IntegerFieldRange range) {
  // Tested first because the JSON library also reports unsigned numbers as integers, and a value
  // above the signed range would turn negative in the branch below. The comparison needs a range
  // whose maximum is not negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(range.max)) return range.max;
    return std::max<std::int64_t>(range.min, static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::clamp<std::int64_t>(v.get<std::int64_t>(), range.min, range.max);
  const std::optional<double> d = jsonFiniteNumber(v);
  if (!d) return std::nullopt;
  // Clamping comes before the conversion, since a value like 1e300 does not fit an int64. For
  // steps, 28.5 rounds to 29 and 1e300 becomes 80.
  const double clamped = std::clamp(*d, static_cast<double>(range.min), static_cast<double>(range.max));
  // The second clamp holds the limit if rounding steps past it, which matters near the largest
  // seed, where a double has no room left for a half.
  return std::clamp(static_cast<std::int64_t>(roundHalfUp(clamped)), range.min, range.max);
}

// Integer fields as typed: a fraction is refused, out-of-range values are
// saturated just enough to stay out of range for the checks.
template <typename Int>
bool readInteger(const Json& v, Int& field) {
  // For an int field 5000000000 becomes 2147483647, which still lies outside the ranges of the int
  // settings, so the check that follows can report it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    field = u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max()
                                                                            : static_cast<Int>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    field =
        static_cast<Int>(std::clamp<std::int64_t>(i, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max()));
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 512.0 passes as a whole number; 512.5 and values that are not finite are refused, and the
    // field keeps its value.
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    // The comparison includes equality because the int64 maximum turns into 2^63 as a double, one
    // more than the type can hold. Casting that value would be undefined.
    if (d >= static_cast<double>(std::numeric_limits<Int>::max())) {
      field = std::numeric_limits<Int>::max();
    } else if (d <= static_cast<double>(std::numeric_limits<Int>::min())) {
      field = std::numeric_limits<Int>::min();
    } else {
      field = static_cast<Int>(d);
    }
  }
  // Also reached by values that are not numbers. True therefore means only that no fraction was
  // found, not that the field was set.
  return true;
}

// The type a member pointer leads to, without the reference: int WorkflowSettings::* gives int.
template <typename Member>
using MemberType = std::remove_reference_t<decltype(std::declval<WorkflowSettings&>().*std::declval<Member>())>;

// Names the two types outright because std::is_integral also holds for bool, which would send the
// flags down the integer branch.
template <typename T>
constexpr bool kIsInteger = std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>;

// The sanitiser's rule for one field: takes `value` into `settings` when it
// is valid for the field.
bool takeField(const WorkflowSettingsField& field, const Json& value, WorkflowSettings& settings) {
  return std::visit(
      [&](auto member) {
        using T = MemberType<decltype(member)>;
        if constexpr (kIsInteger<T>) {
          const std::optional<std::int64_t> integer = clampedInteger(value, field.integerRange);
          // The cast to int loses nothing as long as the ranges of int fields stay within int.
          if (integer) settings.*member = static_cast<T>(*integer);
          return integer.has_value();
        } else if constexpr (std::is_same_v<T, double>) {
          const std::optional<double> number = jsonFiniteNumber(value);
          // Out of range is corrected, not refused: a cfg of 25 becomes 20.
          if (number) settings.*member = std::clamp(*number, field.numberRange.min, field.numberRange.max);
          return number.has_value();
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (!value.is_string()) return false;
          const std::string& text = value.get_ref<const std::string&>();
          // Texts have no nearest valid value, so one the check rejects is refused as a whole.
          if (field.acceptsText && !field.acceptsText(text)) return false;
          settings.*member = text;
          return true;
        } else {
          // Only real booleans count; 1 or "true" is refused. A field that follows the template is
          // refused whatever it holds.
          if (field.followsTemplate || !value.is_boolean()) return false;
          settings.*member = value.get<bool>();
          return true;
        }
      },
      field.member);
}

// Reads one field back as JSON. Doubles go through numberJson, so a denoise of 1.0 is written as
// 1.
Json fieldJson(const WorkflowSettingsField& field, const WorkflowSettings& settings) {
  return std::visit(
      [&](auto member) {
        if constexpr (std::is_same_v<MemberType<decltype(member)>, double>)
          return numberJson(settings.*member);
        else
          return Json(settings.*member);
      },
      field.member);
}

// Exact, case-sensitive match; used as the acceptsText check of model_type.
bool isModelTypeValue(std::string_view value) {
  const auto& values = modelTypeValues();
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool isPromptStyleValue(std::string_view value) {
  const auto& values = promptStyleValues();
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

const std::vector<WorkflowSettingsField>& workflowSettingsFields() {
  // A member of WorkflowSettings without an entry here is neither read nor written. A numeric
  // entry needs its range, because the default of 0 to 0 would make the sanitiser turn each number
  // into 0. Texts without acceptsText, such as sampler_name, are taken as they come.
  static const std::vector<WorkflowSettingsField> fields{
      {.name = "template_id", .member = &WorkflowSettings::template_id, .acceptsText = isWorkflowTemplateId},
      {.name = "width", .member = &WorkflowSettings::width, .integerRange = kWidthRange},
      {.name = "height", .member = &WorkflowSettings::height, .integerRange = kHeightRange},
      {.name = "batch_size", .member = &WorkflowSettings::batch_size, .integerRange = kBatchSizeRange},
      {.name = "generate_count", .member = &WorkflowSettings::generate_count, .integerRange = kGenerateCountRange},
      {.name = "steps", .member = &WorkflowSettings::steps, .integerRange = kStepsRange},
      {.name = "cfg", .member = &WorkflowSettings::cfg, .numberRange = kCfgRange},
      {.name = "sampler_name", .member = &WorkflowSettings::sampler_name},
      {.name = "scheduler", .member = &WorkflowSettings::scheduler},
      {.name = "seed", .member = &WorkflowSettings::seed, .integerRange = kSeedRange},
      {.name = "fixed_seed", .member = &WorkflowSettings::fixed_seed},
      {.name = "denoise", .member = &WorkflowSettings::denoise, .numberRange = kDenoiseRange},
      {.name = "filename_prefix", .member = &WorkflowSettings::filename_prefix},
      {.name = "use_optional_vae", .member = &WorkflowSettings::use_optional_vae, .followsTemplate = true},
      {.name = "model_type", .member = &WorkflowSettings::model_type, .acceptsText = isModelTypeValue},
      {.name = "prompt_style", .member = &WorkflowSettings::prompt_style, .acceptsText = isPromptStyleValue},
      {.name = "img2img_denoise", .member = &WorkflowSettings::img2img_denoise, .numberRange = kImageDenoiseRange},
      {.name = "init_size_from_image", .member = &WorkflowSettings::init_size_from_image},
      {.name = "upscale_model", .member = &WorkflowSettings::upscale_model},
      {.name = "upscale_factor", .member = &WorkflowSettings::upscale_factor, .numberRange = kUpscaleFactorRange},
      {.name = "upscale_second_pass", .member = &WorkflowSettings::upscale_second_pass},
      {.name = "upscale_denoise", .member = &WorkflowSettings::upscale_denoise, .numberRange = kImageDenoiseRange},
      {.name = "controlnet_model", .member = &WorkflowSettings::controlnet_model},
      {.name = "controlnet_strength", .member = &WorkflowSettings::controlnet_strength,
       .numberRange = kControlNetStrengthRange},
      {.name = "controlnet_start", .member = &WorkflowSettings::controlnet_start, .numberRange = kPercentRange},
      {.name = "controlnet_end", .member = &WorkflowSettings::controlnet_end, .numberRange = kPercentRange},
      {.name = "canny_low", .member = &WorkflowSettings::canny_low, .numberRange = kCannyThresholdRange},
      {.name = "canny_high", .member = &WorkflowSettings::canny_high, .numberRange = kCannyThresholdRange},
  };
  return fields;
}

// Returns null for an unknown name, which callers have to check. Otherwise the pointer leads into
// the static table and must not be freed.
const WorkflowSettingsField* findWorkflowSettingsField(std::string_view name) {
  for (const WorkflowSettingsField& field : workflowSettingsFields()) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

Json numberJson(double value) {
  // The bound keeps the cast to int64 valid and exact: 20.0 becomes 20, while 6.5 and 1e20 stay
  // doubles. Infinity and not-a-number fail the first test and are passed on unchanged.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) <= static_cast<double>(kMaxSafeInteger)) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

void to_json(Json& j, const WorkflowSettings& s) {
  // Starts from a new object, so members that j held before do not survive.
  j = Json::object();
  for (const WorkflowSettingsField& field : workflowSettingsFields()) j[field.name] = fieldJson(field, s);
}

const std::vector<WorkflowTemplate>& workflowTemplates() {
  // The flags are positional, in the order of the struct, and a left-out last one means no start
  // picture. The first entry must remain a sensible default because templateById falls back to it.
  // A new template without its own branch in buildWorkflowGraph gets the shared chain, shaped by
  // its first three flags.
  static const std::vector<WorkflowTemplate> templates{
      {"basic_txt2img", "Basic txt2img",
       "Checkpoint、Prompt、Empty Latent、KSampler、VAE Decode、Save Image の基本構成です。", false, false, false, false,
       false},
      {"txt2img_optional_vae", "txt2img + Optional VAE",
       "Basic txt2imgにVAELoaderを追加し、選択したVAEでDecodeします。", false, true, false, false, false},
      {"txt2img_lora", "txt2img + LoRA", "Basic txt2imgに選択済みのDetail / Character LoRAを追加します。", true, false,
       false, false, false},
      {"txt2img_lora_optional_vae", "txt2img + LoRA + Optional VAE", "LoRAと選択VAEを両方使うtxt2img構成です。", true,
       true, false, false, false},
      {"txt2img_latent_upscale", "txt2img + Latent Upscale",
       "KSampler後のlatentを1.5倍に拡大してからVAE Decodeします。", false, false, true, false, false},
      {kAnimaTemplateId, "Anima / Qwen txt2img",
       "Anima Base + Qwen text encoder + Qwen Image VAE + rgthree Power Prompt/LoRA Loader を使うAnima専用Workflowです。",
       false, false, false, true, true},
      {kImg2ImgTemplateId, "img2img",
       "画像パネルの画像をComfyUIへアップロードし、VAE EncodeしてからDenoiseの強さでKSamplerにかけ直します。", false,
       false, false, false, false, true},
      {kUpscaleTemplateId, "Upscale",
       "画像パネルの画像をアップスケールモデルで指定倍率へ拡大します。低Denoiseの2パス目で仕上げることもできます。",
       false, false, false, false, false, true},
      {kControlNetCannyTemplateId, "ControlNet Canny",
       "画像パネルの画像からCannyで輪郭を取り出し、ControlNetで構図を保ったままtxt2imgします。", false, false, false,
       false, false, true},
  };
  return templates;
}

bool isWorkflowTemplateId(std::string_view id) {
  const auto& all = workflowTemplates();
  return std::any_of(all.begin(), all.end(), [&](const WorkflowTemplate& t) { return t.id == id; });
}

// Never fails, so an unknown id cannot be told from the first template's; isWorkflowTemplateId is
// there for that question.
const WorkflowTemplate& templateById(std::string_view id) {
  for (const WorkflowTemplate& t : workflowTemplates()) {
    if (t.id == id) return t;
  }
  return workflowTemplates().front();
}

// These texts must equal the class types that buildAnimaWorkflowGraph writes for its nodes 5 and
// 4.
const std::vector<std::string>& animaRequiredNodes() {
  static const std::vector<std::string> nodes{"Power Prompt (rgthree)", "Power Lora Loader (rgthree)"};
  return nodes;
}

// Contains the default sampler_name, dpmpp_2m. The sanitiser does not hold settings to this list.
const std::vector<std::string>& defaultSamplerNames() {
  static const std::vector<std::string> names{"euler",        "euler_ancestral", "dpmpp_2m", "dpmpp_2m_sde",
                                              "dpmpp_3m_sde", "dpmpp_sde",       "uni_pc"};
  return names;
}

const std::vector<std::string>& defaultSchedulerNames() {
  static const std::vector<std::string> names{"normal", "karras", "exponential", "sgm_uniform", "simple",
                                              "ddim_uniform"};
  return names;
}

// Also the list that stored values are checked against: after removing an entry, settings that
// still hold it fall back to "auto".
const std::vector<std::string>& modelTypeValues() {
  static const std::vector<std::string> values{"auto",    "sdxl",      "pony", "illustrious", "anime",
                                               "general", "realistic", "sd15", "unknown",     "custom"};
  return values;
}

// Works as the limit for prompt_style in the same way, so "auto" has to stay in the list as the
// default.
const std::vector<std::string>& promptStyleValues() {
  static const std::vector<std::string> values{"auto",     "tag",      "natural",         "balanced",
                                               "sdxl_natural", "sdxl_tag", "pony_tag", "illustrious_tag",
                                               "anime_tag",    "general_caption", "custom"};
  return values;
}

WorkflowSettings sanitizeWorkflowSettings(const Json& value) {
  WorkflowSettings s;
  // Each field is judged alone, so one bad value does not spoil the rest: {"width": 5000,
  // "fixed_seed": "yes"} gives a width of 2048 and leaves fixed_seed false.
  for (const WorkflowSettingsField& field : workflowSettingsFields())
    takeField(field, jsonMember(value, field.name), s);
  // Has to follow the loop, when template_id is final. A stored true is overruled if the template
  // has no optional VAE.
  s.use_optional_vae = templateById(s.template_id).usesOptionalVae;
  return s;
}

Json validWorkflowSettingsFields(const Json& partial) {
  Json valid = Json::object();
  if (!partial.is_object()) return valid;
  for (auto it = partial.begin(); it != partial.end(); ++it) {
    const WorkflowSettingsField* field = findWorkflowSettingsField(it.key());
    // A fresh scratch object for each member: takeField writes the cleaned value into it and
    // fieldJson reads it back. {"cfg": 25, "fixed_seed": 1} gives {"cfg": 20}. use_optional_vae is
    // always dropped, since takeField refuses it.
    WorkflowSettings taken;
    if (field && takeField(*field, it.value(), taken)) valid[it.key()] = fieldJson(*field, taken);
  }
  return valid;
}

// Writes over the caller's settings, so fields that are not read keep what the caller put there.
// Unlike the sanitiser it takes use_optional_vae as typed and does not derive it from the
// template.
std::string readUnclampedWorkflowSettings(const Json& j, WorkflowSettings& s) {
  std::string fractionField;
  for (const WorkflowSettingsField& field : workflowSettingsFields()) {
    const Json& value = jsonMember(j, field.name);
    std::visit(
        [&](auto member) {
          using T = MemberType<decltype(member)>;
          if constexpr (kIsInteger<T>) {
            // readInteger stands first in the condition so that it still runs for later fields
            // once a fraction has been found. With width 512.5 and steps 1.5 the result is
            // "width", which comes first in the table, and both fields keep their values.
            if (!readInteger(value, s.*member) && fractionField.empty()) fractionField = field.name;
          } else if constexpr (std::is_same_v<T, double>) {
            if (value.is_number()) s.*member = value.get<double>();
          } else if constexpr (std::is_same_v<T, std::string>) {
            if (value.is_string()) s.*member = value.get<std::string>();
          } else {
            if (value.is_boolean()) s.*member = value.get<bool>();
          }
        },
        field.member);
  }
  return fractionField;
}

}  // namespace varnook::frontend
