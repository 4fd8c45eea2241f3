#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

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
  std::string filename_prefix = "Varnook";
  bool use_optional_vae = false;  // always the template's usesOptionalVae
  std::string model_type = "auto";
  std::string prompt_style = "auto";

  bool operator==(const WorkflowSettings&) const = default;
};

// The largest integer a double holds exactly; seeds travel through JSON.
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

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
};

// The six built-in templates in selector order.
const std::vector<WorkflowTemplate>& workflowTemplates();
bool isWorkflowTemplateId(std::string_view id);
// The template with that id, or the first one for an unknown id.
const WorkflowTemplate& templateById(std::string_view id);

inline constexpr const char* kAnimaTemplateId = "anima_qwen_txt2img";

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

// A number as JSON: integral values within range are written without a
// fraction (1, not 1.0), as ComfyUI's own front end does.
Json numberJson(double value);

}  // namespace varnook::frontend
