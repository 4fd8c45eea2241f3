#include "frontend/generation/workflow_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace varnook::frontend {

namespace {

// Halves go up, as in the rest of the program's rounding.
double roundHalfUp(double v) { return std::floor(v + 0.5); }

std::optional<double> finiteNumber(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Clamped then rounded. Integers are handled exactly so that large seeds
// do not pass through a lossy double.
std::optional<std::int64_t> clampedInteger(const Json& v, std::int64_t lo, std::int64_t hi) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return hi;
    return std::max<std::int64_t>(lo, static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::clamp<std::int64_t>(v.get<std::int64_t>(), lo, hi);
  const std::optional<double> d = finiteNumber(v);
  if (!d) return std::nullopt;
  const double clamped = std::clamp(*d, static_cast<double>(lo), static_cast<double>(hi));
  return std::clamp(static_cast<std::int64_t>(roundHalfUp(clamped)), lo, hi);
}

bool oneOf(const std::vector<std::string>& values, const std::string& v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace

Json numberJson(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) <= static_cast<double>(kMaxSafeInteger)) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

void to_json(Json& j, const WorkflowSettings& s) {
  j = Json{{"template_id", s.template_id},
           {"width", s.width},
           {"height", s.height},
           {"batch_size", s.batch_size},
           {"generate_count", s.generate_count},
           {"steps", s.steps},
           {"cfg", numberJson(s.cfg)},
           {"sampler_name", s.sampler_name},
           {"scheduler", s.scheduler},
           {"seed", s.seed},
           {"fixed_seed", s.fixed_seed},
           {"denoise", numberJson(s.denoise)},
           {"filename_prefix", s.filename_prefix},
           {"use_optional_vae", s.use_optional_vae},
           {"model_type", s.model_type},
           {"prompt_style", s.prompt_style}};
}

const std::vector<WorkflowTemplate>& workflowTemplates() {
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
  };
  return templates;
}

bool isWorkflowTemplateId(std::string_view id) {
  const auto& all = workflowTemplates();
  return std::any_of(all.begin(), all.end(), [&](const WorkflowTemplate& t) { return t.id == id; });
}

const WorkflowTemplate& templateById(std::string_view id) {
  for (const WorkflowTemplate& t : workflowTemplates()) {
    if (t.id == id) return t;
  }
  return workflowTemplates().front();
}

const std::vector<std::string>& animaRequiredNodes() {
  static const std::vector<std::string> nodes{"Power Prompt (rgthree)", "Power Lora Loader (rgthree)"};
  return nodes;
}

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

const std::vector<std::string>& modelTypeValues() {
  static const std::vector<std::string> values{"auto",    "sdxl",      "pony", "illustrious", "anime",
                                               "general", "realistic", "sd15", "unknown",     "custom"};
  return values;
}

const std::vector<std::string>& promptStyleValues() {
  static const std::vector<std::string> values{"auto",     "tag",      "natural",         "balanced",
                                               "sdxl_natural", "sdxl_tag", "pony_tag", "illustrious_tag",
                                               "anime_tag",    "general_caption", "custom"};
  return values;
}

WorkflowSettings sanitizeWorkflowSettings(const Json& value) {
  WorkflowSettings s;
  if (!value.is_object()) return s;
  auto member = [&](const char* key) -> const Json& {
    static const Json missing;
    const auto it = value.find(key);
    return it == value.end() ? missing : *it;
  };
  auto takeInt = [&](const char* key, int& field, int lo, int hi) {
    if (auto v = clampedInteger(member(key), lo, hi)) field = static_cast<int>(*v);
  };
  auto takeNumber = [&](const char* key, double& field, double lo, double hi) {
    if (auto v = finiteNumber(member(key))) field = std::clamp(*v, lo, hi);
  };
  auto takeText = [&](const char* key, std::string& field) {
    if (member(key).is_string()) field = member(key).get<std::string>();
  };
  auto takeListed = [&](const char* key, std::string& field, const std::vector<std::string>& allowed) {
    const Json& v = member(key);
    if (v.is_string() && oneOf(allowed, v.get<std::string>())) field = v.get<std::string>();
  };

  if (member("template_id").is_string() && isWorkflowTemplateId(member("template_id").get<std::string>())) {
    s.template_id = member("template_id").get<std::string>();
  }
  takeInt("width", s.width, 64, 2048);
  takeInt("height", s.height, 64, 2048);
  takeInt("batch_size", s.batch_size, 1, 4);
  takeInt("generate_count", s.generate_count, 1, 8);
  takeInt("steps", s.steps, 1, 80);
  takeNumber("cfg", s.cfg, 1.0, 20.0);
  takeText("sampler_name", s.sampler_name);
  takeText("scheduler", s.scheduler);
  if (auto v = clampedInteger(member("seed"), -1, kMaxSafeInteger)) s.seed = *v;
  if (member("fixed_seed").is_boolean()) s.fixed_seed = member("fixed_seed").get<bool>();
  takeNumber("denoise", s.denoise, 0.0, 1.0);
  takeText("filename_prefix", s.filename_prefix);
  takeListed("model_type", s.model_type, modelTypeValues());
  takeListed("prompt_style", s.prompt_style, promptStyleValues());
  s.use_optional_vae = templateById(s.template_id).usesOptionalVae;
  return s;
}

}  // namespace varnook::frontend
