#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/app_identity.h"
#include "base/json.h"

namespace varnook::frontend {

// What the prefix falls back to wherever it is blank.
inline constexpr const char* kDefaultFilenamePrefix = kShortProductName;

// The generation settings as stored in presets, the settings store and
// history records; member names are the stored snake_case names.
struct WorkflowSettings {
  std::string template_id = "basic_txt2img";
  int width = 832;
  int height = 1216;
  int batch_size = 1;
  int generate_count = 1;
  int steps = 28;
  double cfg = 6.5;
  std::string sampler_name = "dpmpp_2m";
  std::string scheduler = "karras";
  std::int64_t seed = -1;  // -1: a new random seed for every image
  bool fixed_seed = false;
  double denoise = 1.0;
  std::string filename_prefix = kDefaultFilenamePrefix;
  bool use_optional_vae = false;  // always the template's usesOptionalVae
  std::string model_type = "auto";
  std::string prompt_style = "auto";
  // The templates that start from the image panel's picture.
  double img2img_denoise = 0.55;     // img2img's KSampler
  bool init_size_from_image = true;  // img2img and ControlNet: the picture's size, else width/height
  std::string upscale_model;         // empty: the picture is resized without a model
  double upscale_factor = 2.0;
  bool upscale_second_pass = false;  // encode, sample lightly and decode after the upscale
  double upscale_denoise = 0.3;
  std::string controlnet_model;
  double controlnet_strength = 1.0;
  double controlnet_start = 0.0;
  double controlnet_end = 1.0;
  double canny_low = 0.4;
  double canny_high = 0.8;

  bool operator==(const WorkflowSettings&) const = default;
};

// The largest integer a double holds exactly; seeds travel through JSON.
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

// The ranges of the numeric settings: stored and typed values are brought
// into them, and the validator refuses values outside them.
struct IntegerFieldRange {
  std::int64_t min;
  std::int64_t max;
  constexpr bool contains(std::int64_t value) const { return value >= min && value <= max; }
  constexpr int clamp(int value) const {
    return value < min ? static_cast<int>(min) : value > max ? static_cast<int>(max) : value;
  }
};
struct NumberFieldRange {
  double min;
  double max;
  // Not a number is in no range.
  constexpr bool contains(double value) const { return value >= min && value <= max; }
};
inline constexpr IntegerFieldRange kWidthRange{64, 2048};
inline constexpr IntegerFieldRange kHeightRange{64, 2048};
inline constexpr IntegerFieldRange kBatchSizeRange{1, 4};
inline constexpr IntegerFieldRange kGenerateCountRange{1, 8};
inline constexpr IntegerFieldRange kStepsRange{1, 80};
inline constexpr IntegerFieldRange kSeedRange{-1, kMaxSafeInteger};  // -1: random
inline constexpr NumberFieldRange kCfgRange{1.0, 20.0};
inline constexpr NumberFieldRange kDenoiseRange{0.0, 1.0};
// Below 0.05 an image template would hand the picture back unchanged.
inline constexpr NumberFieldRange kImageDenoiseRange{0.05, 1.0};
inline constexpr NumberFieldRange kUpscaleFactorRange{1.0, 8.0};
inline constexpr NumberFieldRange kControlNetStrengthRange{0.0, 2.0};
inline constexpr NumberFieldRange kPercentRange{0.0, 1.0};
inline constexpr NumberFieldRange kCannyThresholdRange{0.01, 0.99};

// One stored field of WorkflowSettings. The member's type says how the field
// is read: integers and numbers with their range, texts optionally limited
// by `acceptsText`, flags as booleans.
struct WorkflowSettingsField {
  const char* name;
  std::variant<int WorkflowSettings::*, std::int64_t WorkflowSettings::*, double WorkflowSettings::*,
               std::string WorkflowSettings::*, bool WorkflowSettings::*>
      member;
  IntegerFieldRange integerRange{0, 0};
  NumberFieldRange numberRange{0, 0};
  bool (*acceptsText)(std::string_view) = nullptr;  // null: any text
  bool followsTemplate = false;                     // never read: set from the template
};

// Every stored field once, in the order in which settings are written.
const std::vector<WorkflowSettingsField>& workflowSettingsFields();
const WorkflowSettingsField* findWorkflowSettingsField(std::string_view name);

void to_json(Json& j, const WorkflowSettings& s);

struct WorkflowTemplate {
  std::string id;
  std::string label;
  std::string description;
  bool usesLora = false;
  bool usesOptionalVae = false;
  bool usesLatentUpscale = false;
  bool usesPowerLora = false;
  bool requiresAnimaQwen = false;
  // Starts from the picture in the image panel, uploaded before the run.
  bool usesInitImage = false;
};

// The built-in templates in selector order: the six txt2img ones, then the
// three that start from a picture.
const std::vector<WorkflowTemplate>& workflowTemplates();
bool isWorkflowTemplateId(std::string_view id);
// The template with that id, or the first one for an unknown id.
const WorkflowTemplate& templateById(std::string_view id);

inline constexpr const char* kAnimaTemplateId = "anima_qwen_txt2img";
inline constexpr const char* kImg2ImgTemplateId = "img2img";
inline constexpr const char* kUpscaleTemplateId = "upscale";
inline constexpr const char* kControlNetCannyTemplateId = "controlnet_canny";
// The Anima template's prefix when the settings' prefix is blank.
inline constexpr const char* kAnimaFilenamePrefix = "Anima";

// The rgthree classes the Anima template needs, in this order.
const std::vector<std::string>& animaRequiredNodes();

// Used wherever ComfyUI has not reported its own lists.
const std::vector<std::string>& defaultSamplerNames();
const std::vector<std::string>& defaultSchedulerNames();

const std::vector<std::string>& modelTypeValues();
const std::vector<std::string>& promptStyleValues();

// Any stored or partial value to complete settings: each valid member is
// taken (numbers clamped, integers rounded), everything else stays default.
WorkflowSettings sanitizeWorkflowSettings(const Json& value);

// The members of a partial settings object that sanitizeWorkflowSettings
// would take, each as it would take it (clamped, rounded), in their own
// order. Invalid and unknown members are dropped, not defaulted.
Json validWorkflowSettingsFields(const Json& partial);

// Settings as typed, for the validator: no clamping, texts taken unchecked,
// members of the wrong type keep their values. Returns the name of the first
// integer field holding a fraction, or empty.
std::string readUnclampedWorkflowSettings(const Json& j, WorkflowSettings& settings);

// A number as JSON: integral values within range are written without a
// fraction (1, not 1.0), as ComfyUI's own front end does.
Json numberJson(double value);

}  // namespace varnook::frontend
