#include "frontend/generation/workflow_validation.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/text/unicode_text.h"
#include "frontend/generation/clip_missing.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

bool isBlank(std::string_view s) { return text::trim(s).empty(); }

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

struct LoraSlotState {
  bool enabled = false;
  std::string selected;  // as stored
  bool active() const { return enabled && !isBlank(selected); }
};

LoraSlotState loraSlot(const Json& modelLibrary, const char* key) {
  const Json& slot = jsonMember(modelLibrary, key);
  const Json& enabled = jsonMember(slot, "enabled");
  return {enabled.is_boolean() && enabled.get<bool>(), jsonText(slot, "selected")};
}

struct SlotCheck {
  const LoraSlotState* slot;
  const char* label;
  const char* unselected;
};

// Per slot, detail first: a switched-on slot without a file adds
// `unselected` to `unselectedTo`; one with a file is resolved and reported.
void checkLoraSlots(const SlotCheck (&slotChecks)[2], const std::vector<std::string>& loraNames,
                    std::vector<std::string>& unselectedTo, WorkflowValidation& out) {
  for (const SlotCheck& s : slotChecks) {
    if (!s.slot->enabled) continue;
    if (isBlank(s.slot->selected)) {
      unselectedTo.push_back(s.unselected);
    } else {
      reportModelNameResolution(out, s.label, resolveComfyModelName(s.slot->selected, loraNames), loraNames);
    }
  }
}

struct AnimaName {
  const char* key;
  const std::vector<std::string> ModelNameOptions::*names;
  const char* unmatchedWarning;
  const char* knownButEmptyError;
  const char* missingError;
};

const AnimaName kAnimaNames[] = {
    {"model", &ModelNameOptions::diffusionModelNames,
     "入力されたAnima Model名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
     "Anima Model候補は取得されていますが、Modelが選択されていません。",
     "Anima diffusion modelが指定されていません。例: anima_baseV10.safetensors"},
    {"text_encoder", &ModelNameOptions::textEncoderNames,
     "入力されたText Encoder名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
     "Text Encoder候補は取得されていますが、Text Encoderが選択されていません。",
     "Qwen Text Encoderが指定されていません。例: qwen_3_06b_base.safetensors"},
    {"vae", &ModelNameOptions::vaeNames,
     "入力されたQwen VAE名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
     "VAE候補は取得されていますが、Qwen VAEが選択されていません。",
     "Qwen Image VAEが指定されていません。例: qwen_image_vae.safetensors"},
};

void validateAnima(const WorkflowValidationInput& in, const LoraSlotState& detail, const LoraSlotState& character,
                   WorkflowValidation& out) {
  const ModelNameOptions& names = in.modelNameOptions;
  out.infos.push_back("情報: Anima Workflowでは通常CheckpointではなくAnima diffusion modelを使用します。");
  if (in.activeGenerationMode != GenerationMode::Anima) {
    out.warnings.push_back(
        "Anima専用Workflowが選択されています。Generation ModeをAnimaに切り替えることを推奨します。");
  }
  const Json& anima = jsonMember(in.modelLibrary, "anima");
  for (const AnimaName& n : kAnimaNames) {
    const std::string value = text::trim(jsonText(anima, n.key));
    const std::vector<std::string>& candidates = names.*(n.names);
    if (!value.empty()) {
      if (!candidates.empty() && findModelName(value, candidates).empty()) out.warnings.push_back(n.unmatchedWarning);
    } else {
      out.errors.push_back(candidates.empty() ? n.missingError : n.knownButEmptyError);
    }
  }
  if (isBlank(in.positivePrompt)) out.errors.push_back("Anima WorkflowではPositive Promptが必要です。");
  if (isBlank(in.negativePrompt)) {
    out.warnings.push_back("Anima WorkflowのNegative Promptが空です。品質安定用のNegativeを推奨します。");
  }
  if (!in.availableNodes.empty()) {
    for (const std::string& node : animaRequiredNodes()) {
      if (contains(in.availableNodes, node)) continue;
      out.errors.push_back("Anima Workflow requires rgthree-comfy nodes: Missing node: " + node +
                           ". ComfyUI Manager等でrgthree-comfyを導入してください。");
    }
  } else {
    out.warnings.push_back("rgthree-comfyノードの有無をまだ確認できていません。ComfyUI接続後に再確認してください。");
  }
  const SlotCheck slotChecks[] = {
      {&detail, "Detail LoRA", "Detail LoRAがONですが未選択です。Anima WorkflowではこのLoRAをスキップします。"},
      {&character, "Character LoRA",
       "Character LoRAがONですが未選択です。Anima WorkflowではこのLoRAをスキップします。"},
  };
  // Unselected slotChecks are skipped by the Anima graph, so they only warn.
  checkLoraSlots(slotChecks, names.loraNames, out.warnings, out);
}

void validateCheckpoint(const WorkflowValidationInput& in, const std::string& selection, WorkflowValidation& out) {
  const std::string& modeId = generationModeId(in.activeGenerationMode);
  const ModelNameResolution resolved = resolveComfyModelName(selection, in.modelNameOptions.checkpointNames);
  reportModelNameResolution(out, "Checkpoint", resolved, in.modelNameOptions.checkpointNames);

  const std::string suspicious = suspiciousCheckpointWarning(resolved.value);
  if (!suspicious.empty()) out.warnings.push_back(suspicious);

  const ModelInfo info = classifyModel(resolved.value.empty() ? selection : resolved.value, selection,
                                       in.modelClassificationOverrides);
  out.warnings.insert(out.warnings.end(), info.warnings.begin(), info.warnings.end());

  if (in.activeGenerationMode == GenerationMode::Anima) {
    out.warnings.push_back(
        "Anima modeでは anima_qwen_txt2img workflow "
        "の使用を推奨します。通常SDXL workflowではCLIP欠落やVAE不一致で失敗する可能性があります。");
  }
  const std::string& family = info.checkpointFamily;
  if (family == "unknown") {
    out.warnings.push_back(
        "Checkpointの種類を自動判定できませんでした。Advanced modeで確認するか、手動分類機能の追加対象です。");
  } else if (family != modeId) {
    if (family == "pony") {
      out.warnings.push_back("現在のGeneration Modeは" + modeId +
                             "ですが、選択中CheckpointはPony系と判定されています。Pony modeでの使用を推奨します。");
    } else if (family == "anima") {
      out.warnings.push_back(
          "現在のGeneration Modeは" + modeId +
          "ですが、選択中CheckpointはAnima系と判定されています。通常SDXL Basic txt2imgでは失敗する可能性があります。");
    } else {
      out.warnings.push_back("現在のGeneration Modeは" + modeId + "ですが、選択中Checkpointは" + family +
                             "系と判定されています。" + family + " modeでの確認を推奨します。");
    }
  }
  if (family == "anima") {
    out.warnings.push_back(
        "Anima系モデルです。通常SDXL Basic txt2imgではCLIP欠落や専用ノード不足で失敗する可能性があります。");
  }
  if (family == "advanced") {
    out.warnings.push_back("特殊系モデルの可能性があります。通常SDXL workflowでは動作しない場合があります。");
  }
  const std::string resolvedKey = clipMissingCheckpointKey(resolved.value);
  const std::string selectionKey = clipMissingCheckpointKey(selection);
  if ((!resolvedKey.empty() && contains(in.clipMissingCheckpointKeys, resolvedKey)) ||
      (!selectionKey.empty() && contains(in.clipMissingCheckpointKeys, selectionKey))) {
    out.warnings.push_back(
        "このCheckpointは前回CLIP欠落で失敗しました。通常SDXL "
        "checkpointを選ぶか、このモデル専用Workflow Templateを使用してください。");
  }
}

// Trigger words of the character add-on: its list, else its single word.
std::vector<std::string> characterTriggerWords(const std::vector<PromptAddon>& addons) {
  for (const PromptAddon& a : addons) {
    if (!a.isLora() || a.slot != "character") continue;
    if (!a.triggerWords.empty()) return a.triggerWords;
    if (a.triggerWord && !a.triggerWord->empty()) return {*a.triggerWord};
    return {};
  }
  return {};
}

bool promptHasAnyWord(std::string_view prompt, const std::vector<std::string>& words) {
  std::vector<std::string> pieces;
  for (const std::string& p : splitPromptList(prompt)) pieces.push_back(text::toLower(p));
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    const std::string wanted = text::toLower(text::trim(w));
    return !wanted.empty() && contains(pieces, wanted);
  });
}

void validateGeneral(const WorkflowValidationInput& in, const WorkflowTemplate& tpl, const LoraSlotState& detail,
                     const LoraSlotState& character, WorkflowValidation& out) {
  const ModelNameOptions& names = in.modelNameOptions;
  const WorkflowSettings& s = in.settings;

  if (tpl.usesLora) {
    if (!detail.active() && !character.active()) {
      out.errors.push_back("LoRAテンプレートですが、使用できるLoRAが選択されていません。");
    } else {
      const SlotCheck slotChecks[] = {
          {&detail, "Detail LoRA", "Detail LoRAがONですが、ファイルが選択されていません。"},
          {&character, "Character LoRA", "Character LoRAがONですが、ファイルが選択されていません。"}};
      checkLoraSlots(slotChecks, names.loraNames, out.errors, out);
    }
  }

  if (tpl.usesOptionalVae) {
    const std::string vae = jsonText(in.modelLibrary, "selected_vae");
    if (!isBlank(vae)) {
      reportModelNameResolution(out, "Optional VAE", resolveComfyModelName(vae, names.vaeNames), names.vaeNames);
    } else {
      out.warnings.push_back("Optional VAEテンプレートですが、VAE未選択のためCheckpointのVAE出力を使用します。");
    }
    if (text::toLower(vae).find("qwen") != std::string::npos) {
      out.warnings.push_back("Qwen Image用VAEは通常SDXL workflowと互換性がない可能性があります。");
    }
  }

  const struct {
    int value;
    const char* rangeError;
    const char* multipleWarning;
  } sizes[] = {{s.width, "widthは64〜2048の整数で指定してください。", "widthは64の倍数を推奨します。"},
               {s.height, "heightは64〜2048の整数で指定してください。", "heightは64の倍数を推奨します。"}};
  for (const auto& size : sizes) {
    if (size.value < 64 || size.value > 2048) {
      out.errors.push_back(size.rangeError);
    } else if (size.value % 64 != 0) {
      out.warnings.push_back(size.multipleWarning);
    }
  }
  if (s.batch_size < 1 || s.batch_size > 4) out.errors.push_back("batch_sizeは1〜4で指定してください。");
  if (s.generate_count < 1 || s.generate_count > 8) out.errors.push_back("Generate Countは1〜8で指定してください。");
  if (s.steps < 1 || s.steps > 80) out.errors.push_back("stepsは1〜80で指定してください。");
  if (!std::isfinite(s.cfg) || s.cfg < 1.0 || s.cfg > 20.0) out.errors.push_back("cfgは1.0〜20.0で指定してください。");

  if (s.seed < -1) {
    out.errors.push_back("Seedに-1より小さい値は使えません。-1はランダム、0以上は固定seedとして扱います。");
  } else if (s.seed > kMaxSafeInteger) {
    out.errors.push_back("Seedが大きすぎます。9007199254740991以下の安全な整数で指定してください。");
  } else if (s.seed == -1) {
    out.warnings.push_back("Seed -1: Generate時にランダムseedへ置き換えます。");
  }

  if (isBlank(in.positivePrompt)) out.warnings.push_back("Positive Promptが空です。");
  if (text::toLower(in.positivePrompt).find("<lora:") != std::string::npos) {
    out.warnings.push_back("ComfyUIのLoraLoader運用では A1111形式の <lora:...> は不要な可能性があります。");
  }
  if (isBlank(in.negativePrompt)) out.warnings.push_back("Negative Promptが空です。");

  if (in.activeGenerationMode == GenerationMode::Pony) {
    const auto pony = std::find_if(in.promptAddons.begin(), in.promptAddons.end(),
                                   [](const PromptAddon& a) { return a.id == "mode:pony"; });
    if (pony != in.promptAddons.end() && !pony->enabled) {
      out.warnings.push_back("Pony modeでは score_9 / score_8_up などのPony向け品質タグを使うことを推奨します。");
    }
  }

  for (const PromptAddon& a : in.promptAddons) {
    if (!a.isLora()) continue;
    if (!a.enabled) {
      out.warnings.push_back(
          "選択中LoRAのPrompt Addonは無効です。必要なtrigger wordは手動でPromptに追加してください。");
    } else if (isBlank(a.positive.value_or("")) && a.triggerWords.empty() && isBlank(a.triggerWord.value_or(""))) {
      out.warnings.push_back(
          "選択中LoRAにtrigger wordが登録されていません。必要に応じてPromptへ手動で追加してください。");
    }
  }

  if (character.active() && !promptHasAnyWord(in.positivePrompt, characterTriggerWords(in.promptAddons))) {
    out.warnings.push_back("Character LoRAのtrigger wordがPromptに含まれていない可能性があります。");
  }

  if (s.batch_size > 1) out.warnings.push_back("現在Output Previewは最初の1枚のみ表示します。");
  if (tpl.usesLatentUpscale) {
    out.warnings.push_back("Latent Upscaleテンプレートでは、VAE Decode前にlatentを1.5倍へ拡大します。");
  }
  if (!tpl.usesLora && !tpl.usesPowerLora && (detail.active() || character.active())) {
    out.warnings.push_back("現在のテンプレートではLoRAノードを使用しません。");
  }
}

// Integer fields as typed: fractions are reported, out-of-range values are
// saturated just enough to stay out of range for the checks.
template <typename Int>
bool readInteger(const Json& v, Int& field) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    field = u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) ? std::numeric_limits<Int>::max()
                                                                              : static_cast<Int>(u);
    return true;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    field = static_cast<Int>(std::clamp<std::int64_t>(i, std::numeric_limits<Int>::min(),
                                                      std::numeric_limits<Int>::max()));
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    if (d >= static_cast<double>(std::numeric_limits<Int>::max())) {
      field = std::numeric_limits<Int>::max();
    } else if (d <= static_cast<double>(std::numeric_limits<Int>::min())) {
      field = std::numeric_limits<Int>::min();
    } else {
      field = static_cast<Int>(d);
    }
  }
  return true;
}

ModelClassificationOverrides classificationOverridesFromJson(const Json& j) {
  ModelClassificationOverrides map;
  if (!j.is_object()) return map;
  for (const auto& [key, entry] : j.items()) {
    if (!entry.is_object()) continue;
    ModelClassificationOverride o;
    if (entry.contains("family") && entry["family"].is_string()) o.family = entry["family"].get<std::string>();
    if (entry.contains("generationMode") && entry["generationMode"].is_string()) {
      o.generationMode = parseGenerationMode(entry["generationMode"].get<std::string>());
    }
    map[key] = o;
  }
  return map;
}

}  // namespace

void to_json(Json& j, const WorkflowValidation& v) {
  j = Json{{"errors", v.errors}, {"warnings", v.warnings}, {"infos", v.infos}};
}

void reportModelNameResolution(WorkflowValidation& result, std::string_view label,
                               const ModelNameResolution& resolution, const std::vector<std::string>& candidates) {
  if (resolution.value.empty()) return;
  const std::string l(label);
  if (!candidates.empty() && !resolution.matched) {
    result.warnings.push_back(l + "をComfyUI候補と照合できませんでした: " + resolution.original);
    result.errors.push_back(l + "がComfyUI候補に存在しません: " + resolution.value);
    return;
  }
  if (resolution.source != "exact") {
    result.warnings.push_back(l + "をComfyUI用の名前に変換します: " + resolution.original + " → " + resolution.value);
  } else if (resolution.value.find_first_of("/\\") != std::string::npos) {
    result.warnings.push_back(l + "にサブフォルダ付きのComfyUI候補名を使用します: " + resolution.value);
  }
}

WorkflowValidation validateWorkflow(const WorkflowValidationInput& in) {
  WorkflowValidation out;
  const WorkflowTemplate& tpl = templateById(in.settings.template_id);
  const LoraSlotState detail = loraSlot(in.modelLibrary, "detail_lora");
  const LoraSlotState character = loraSlot(in.modelLibrary, "character_lora");

  if (tpl.id == kAnimaTemplateId) {
    validateAnima(in, detail, character, out);
  } else {
    const std::string checkpoint = jsonText(in.modelLibrary, "selected_checkpoint");
    if (isBlank(checkpoint)) {
      out.errors.push_back("Checkpointが選択されていません。");
    } else {
      validateCheckpoint(in, checkpoint, out);
    }
  }
  validateGeneral(in, tpl, detail, character, out);
  return out;
}

std::string readUnclampedWorkflowSettings(const Json& j, WorkflowSettings& s) {
  if (!j.is_object()) return {};
  auto text = [&](const char* key, std::string& field) {
    if (j.contains(key) && j[key].is_string()) field = j[key].get<std::string>();
  };
  text("template_id", s.template_id);
  text("sampler_name", s.sampler_name);
  text("scheduler", s.scheduler);
  text("filename_prefix", s.filename_prefix);
  text("model_type", s.model_type);
  text("prompt_style", s.prompt_style);
  const struct {
    const char* key;
    int* field;
  } ints[] = {{"width", &s.width},
              {"height", &s.height},
              {"batch_size", &s.batch_size},
              {"generate_count", &s.generate_count},
              {"steps", &s.steps}};
  for (const auto& f : ints) {
    if (j.contains(f.key) && !readInteger(j[f.key], *f.field)) return f.key;
  }
  if (j.contains("seed") && !readInteger(j["seed"], s.seed)) return "seed";
  for (const char* key : {"cfg", "denoise"}) {
    if (j.contains(key) && j[key].is_number()) (std::string_view(key) == "cfg" ? s.cfg : s.denoise) = j[key].get<double>();
  }
  for (const char* key : {"fixed_seed", "use_optional_vae"}) {
    if (j.contains(key) && j[key].is_boolean()) {
      (std::string_view(key) == "fixed_seed" ? s.fixed_seed : s.use_optional_vae) = j[key].get<bool>();
    }
  }
  return {};
}

WorkflowValidationInputParse workflowValidationInputFromJson(const Json& j) {
  WorkflowValidationInputParse parse;
  WorkflowValidationInput& in = parse.input;
  const std::string badField = readUnclampedWorkflowSettings(jsonMember(j, "settings"), in.settings);
  if (!badField.empty()) parse.error = "settings." + badField + " must be an integer";
  const Json& library = jsonMember(j, "modelLibrary");
  if (library.is_object()) in.modelLibrary = library;
  in.modelNameOptions = modelNameOptionsFromJson(jsonMember(j, "modelNameOptions"));
  in.positivePrompt = jsonText(j, "positivePrompt");
  in.negativePrompt = jsonText(j, "negativePrompt");
  const Json& mode = jsonMember(j, "activeGenerationMode");
  if (mode.is_string()) {
    if (auto m = parseGenerationMode(mode.get<std::string>())) {
      in.activeGenerationMode = *m;
    } else if (parse.error.empty()) {
      parse.error = "activeGenerationMode must be standard, pony, anima or advanced";
    }
  }
  in.availableNodes = textListOf(jsonMember(j, "availableNodes"));
  in.clipMissingCheckpointKeys = textListOf(jsonMember(j, "clipMissingCheckpointKeys"));
  in.modelClassificationOverrides = classificationOverridesFromJson(jsonMember(j, "modelClassificationOverrides"));
  in.promptAddons = promptAddonListFromJson(jsonMember(j, "promptAddons"));
  return parse;
}

}  // namespace varnook::frontend
