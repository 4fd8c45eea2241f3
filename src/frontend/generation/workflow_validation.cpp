/*
 * Judges a generation request before it is sent and sorts the findings into errors, warnings and
 * infos. validateWorkflow looks up the template and parses the model library, then runs either the
 * Anima checks, the checkpoint checks or neither, then the picture check for templates that start
 * from an image, and last the general checks. The checks append to one shared WorkflowValidation,
 * so the order of the calls is the order of the messages. A failed check does not stop the later
 * ones, so one pass gathers findings from several areas. workflowValidationInputFromJson builds
 * the input when the request arrives as JSON.
 */
#include "frontend/generation/workflow_validation.h"

#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/image_template_validation.h"
#include "frontend/prompts/prompt_list.h"

namespace varnook::frontend {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Borrows its slot and texts: the pointers must stay valid while checkLoraSlots runs. `label`
// names the slot in resolution messages, while `unselected` is a complete message of its own.
struct SlotCheck {
  const LoraSlotSelection* slot;
  const char* label;
  const char* unselected;
};

// Per slot, detail first: a switched-on slot without a file adds
// `unselected` to `unselectedTo`; one with a file is resolved and reported.
void checkLoraSlots(const SlotCheck (&slotChecks)[2], const std::vector<std::string>& loraNames,
                    std::vector<std::string>& unselectedTo, WorkflowValidation& out) {
  for (const SlotCheck& s : slotChecks) {
    if (!s.slot->enabled) continue;
    // `unselectedTo` is one of the lists inside `out`: the caller thereby decides whether a slot
    // without a file blocks generation (errors) or is only mentioned (warnings).
    if (text::isBlank(s.slot->selected)) {
      unselectedTo.push_back(s.unselected);
    } else {
      reportModelNameResolution(out, s.label, resolveComfyModelName(s.slot->selected, loraNames), loraNames);
    }
  }
}

// Ties one library field to the candidate list it is compared with and to its three messages. The
// pointers to members let a single loop in validateAnima handle the different fields.
struct AnimaName {
  std::string ModelLibrary::*member;
  const std::vector<std::string> ModelNameOptions::*names;
  const char* unmatchedWarning;
  const char* knownButEmptyError;
  const char* missingError;  // followed by the default file as an example
  const char* example;
};

// The row order is the order in which the messages appear.
const AnimaName kAnimaNames[] = {
    {&ModelLibrary::animaModel, &ModelNameOptions::diffusionModelNames,
     "入力されたAnima Model名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
     "Anima Model候補は取得されていますが、Modelが選択されていません。",
     "Anima diffusion modelが指定されていません。例: ", kDefaultAnimaDiffusionModel},
    {&ModelLibrary::animaTextEncoder, &ModelNameOptions::textEncoderNames,
     "入力されたText Encoder名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
     "Text Encoder候補は取得されていますが、Text Encoderが選択されていません。",
     "Qwen Text Encoderが指定されていません。例: ", kDefaultAnimaTextEncoder},
    {&ModelLibrary::animaVae, &ModelNameOptions::vaeNames,
     "入力されたQwen VAE名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
     "VAE候補は取得されていますが、Qwen VAEが選択されていません。",
     "Qwen Image VAEが指定されていません。例: ", kDefaultAnimaVae},
};

void validateAnima(const WorkflowValidationInput& in, const ModelLibrary& library, WorkflowValidation& out) {
  const ModelNameOptions& names = in.modelNameOptions;
  out.infos.push_back("情報: Anima Workflowでは通常CheckpointではなくAnima diffusion modelを使用します。");
  // A mismatch between mode and template only warns, so the Anima graph can still be run from
  // another mode.
  if (in.activeGenerationMode != GenerationMode::Anima) {
    out.warnings.push_back(
        "Anima専用Workflowが選択されています。Generation ModeをAnimaに切り替えることを推奨します。");
  }
  for (const AnimaName& n : kAnimaNames) {
    const std::string value = text::trim(library.*(n.member));
    const std::vector<std::string>& candidates = names.*(n.names);
    if (!value.empty()) {
      // Without candidates there is nothing to compare with, so a typed name passes silently. With
      // candidates, an unknown name still only warns, unlike an unknown checkpoint, which
      // reportModelNameResolution turns into an error.
      if (!candidates.empty() && findModelName(value, candidates).empty()) out.warnings.push_back(n.unmatchedWarning);
    } else {
      // An empty field is an error in both cases. The text depends on whether there are candidates
      // to pick from; if there are none, the default file name is appended as an example of what
      // to type.
      out.errors.push_back(candidates.empty() ? std::string(n.missingError) + n.example : n.knownButEmptyError);
    }
  }
  if (text::isBlank(in.positivePrompt)) out.errors.push_back("Anima WorkflowではPositive Promptが必要です。");
  if (text::isBlank(in.negativePrompt)) {
    out.warnings.push_back("Anima WorkflowのNegative Promptが空です。品質安定用のNegativeを推奨します。");
  }
  // An empty node list means "not known yet", not "nothing installed". It therefore leads to a
  // warning, while a known list gives one error for each required node it lacks.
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
      {&library.detailLora, kDetailLoraSlot.label, "Detail LoRAがONですが未選択です。Anima WorkflowではこのLoRAをスキップします。"},
      {&library.characterLora, kCharacterLoraSlot.label,
       "Character LoRAがONですが未選択です。Anima WorkflowではこのLoRAをスキップします。"},
  };
  // Unselected slotChecks are skipped by the Anima graph, so they only warn.
  checkLoraSlots(slotChecks, names.loraNames, out.warnings, out);
}

// Expects a selection that is not blank; validateWorkflow reports a blank one itself.
void validateCheckpoint(const WorkflowValidationInput& in, const std::string& selection, WorkflowValidation& out) {
  const std::string& modeId = generationModeId(in.activeGenerationMode);
  const ModelNameResolution resolved = resolveComfyModelName(selection, in.modelNameOptions.checkpointNames);
  reportModelNameResolution(out, "Checkpoint", resolved, in.modelNameOptions.checkpointNames);

  const std::string suspicious = suspiciousCheckpointWarning(resolved.value);
  if (!suspicious.empty()) out.warnings.push_back(suspicious);

  // The name as selected stands in when resolution gave no value, so the classification has a name
  // to work on. The selection is also passed separately, next to the user's overrides.
  const ModelInfo info = classifyModel(resolved.value.empty() ? selection : resolved.value, selection,
                                       in.modelClassificationOverrides);
  out.warnings.insert(out.warnings.end(), info.warnings.begin(), info.warnings.end());

  if (in.activeGenerationMode == GenerationMode::Anima) {
    out.warnings.push_back(
        "Anima modeでは anima_qwen_txt2img workflow "
        "の使用を推奨します。通常SDXL workflowではCLIP欠落やVAE不一致で失敗する可能性があります。");
  }
  // The family is compared with the mode's id as text. "unknown" is tested first, because
  // otherwise it would count as a mismatch and recommend a mode named "unknown".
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
  // This test and the next stand outside the chain above, so they also apply when family and mode
  // agree. With mode id "pony" and family "anima", both the mismatch warning and this one are
  // added.
  if (family == "anima") {
    out.warnings.push_back(
        "Anima系モデルです。通常SDXL Basic txt2imgではCLIP欠落や専用ノード不足で失敗する可能性があります。");
  }
  if (family == "advanced") {
    out.warnings.push_back("特殊系モデルの可能性があります。通常SDXL workflowでは動作しない場合があります。");
  }
  // Both spellings are looked up, since the earlier failure may have been stored under the
  // resolved name or under the selected one. An empty key is left out so that it cannot match an
  // empty entry in the list.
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
    // The first character LoRA add-on settles the answer: if it has no words, later add-ons are
    // not consulted. Whether it is enabled plays no part here.
    return {};
  }
  return {};
}

// Compares whole pieces of the split prompt, ignoring case, so a trigger word that is merely part
// of a longer piece does not count. Blank words are skipped, and an empty word list gives false.
bool promptHasAnyWord(std::string_view prompt, const std::vector<std::string>& words) {
  std::vector<std::string> pieces;
  for (const std::string& p : splitPromptList(prompt)) pieces.push_back(text::toLower(p));
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    const std::string wanted = text::toLower(text::trim(w));
    return !wanted.empty() && contains(pieces, wanted);
  });
}

void validateGeneral(const WorkflowValidationInput& in, const WorkflowTemplate& tpl, const ModelLibrary& library,
                     WorkflowValidation& out) {
  const LoraSlotSelection& detail = library.lora(kDetailLoraSlot);
  const LoraSlotSelection& character = library.lora(kCharacterLoraSlot);
  const ModelNameOptions& names = in.modelNameOptions;
  const WorkflowSettings& s = in.settings;

  if (tpl.usesLora) {
    // With no usable slot there is one error and no check per slot. With one usable slot the other
    // is still checked: if Detail is active and Character is on without a file, the Character
    // message goes to the errors and blocks generation.
    if (!detail.active() && !character.active()) {
      out.errors.push_back("LoRAテンプレートですが、使用できるLoRAが選択されていません。");
    } else {
      const SlotCheck slotChecks[] = {
          {&detail, kDetailLoraSlot.label, "Detail LoRAがONですが、ファイルが選択されていません。"},
          {&character, kCharacterLoraSlot.label, "Character LoRAがONですが、ファイルが選択されていません。"}};
      checkLoraSlots(slotChecks, names.loraNames, out.errors, out);
    }
  }

  if (tpl.usesOptionalVae) {
    const std::string& vae = library.selectedVae;
    if (!text::isBlank(vae)) {
      reportModelNameResolution(out, "Optional VAE", resolveComfyModelName(vae, names.vaeNames), names.vaeNames);
    } else {
      out.warnings.push_back("Optional VAEテンプレートですが、VAE未選択のためCheckpointのVAE出力を使用します。");
    }
    // Lower-casing first makes "Qwen_Image_VAE" match too. A blank name contains no "qwen", so
    // this needs no test of its own.
    if (text::toLower(vae).find("qwen") != std::string::npos) {
      out.warnings.push_back("Qwen Image用VAEは通常SDXL workflowと互換性がない可能性があります。");
    }
  }

  const struct {
    int value;
    IntegerFieldRange range;
    const char* rangeError;
    const char* multipleWarning;
  } sizes[] = {
      {s.width, kWidthRange, "widthは64〜2048の整数で指定してください。", "widthは64の倍数を推奨します。"},
      {s.height, kHeightRange, "heightは64〜2048の整数で指定してください。", "heightは64の倍数を推奨します。"}};
  for (const auto& size : sizes) {
    // A size outside the range gets the error alone, without the advice on multiples. For example
    // 1000 is in range but leaves 40 when divided by 64, so it warns; 1024 passes without a
    // message.
    if (!size.range.contains(size.value)) {
      out.errors.push_back(size.rangeError);
    } else if (size.value % 64 != 0) {
      out.warnings.push_back(size.multipleWarning);
    }
  }
  if (!kBatchSizeRange.contains(s.batch_size)) out.errors.push_back("batch_sizeは1〜4で指定してください。");
  if (!kGenerateCountRange.contains(s.generate_count)) out.errors.push_back("Generate Countは1〜8で指定してください。");
  if (!kStepsRange.contains(s.steps)) out.errors.push_back("stepsは1〜80で指定してください。");
  if (!kCfgRange.contains(s.cfg)) out.errors.push_back("cfgは1.0〜20.0で指定してください。");

  // The two ends are tested separately because they have different messages. -1 is the marker for
  // a random seed and therefore valid; the warning only announces the replacement.
  if (s.seed < kSeedRange.min) {
    out.errors.push_back("Seedに-1より小さい値は使えません。-1はランダム、0以上は固定seedとして扱います。");
  } else if (s.seed > kSeedRange.max) {
    out.errors.push_back("Seedが大きすぎます。9007199254740991以下の安全な整数で指定してください。");
  } else if (s.seed == -1) {
    out.warnings.push_back("Seed -1: Generate時にランダムseedへ置き換えます。");
  }

  if (text::isBlank(in.positivePrompt)) out.warnings.push_back("Positive Promptが空です。");
  if (text::toLower(in.positivePrompt).find("<lora:") != std::string::npos) {
    out.warnings.push_back("ComfyUIのLoraLoader運用では A1111形式の <lora:...> は不要な可能性があります。");
  }
  if (text::isBlank(in.negativePrompt)) out.warnings.push_back("Negative Promptが空です。");

  if (in.activeGenerationMode == GenerationMode::Pony) {
    // Warns only if the Pony add-on is present and switched off; a list without it gives no
    // message.
    const auto pony = std::find_if(in.promptAddons.begin(), in.promptAddons.end(),
                                   [](const PromptAddon& a) { return a.id == "mode:pony"; });
    if (pony != in.promptAddons.end() && !pony->enabled) {
      out.warnings.push_back("Pony modeでは score_9 / score_8_up などのPony向け品質タグを使うことを推奨します。");
    }
  }

  // Each LoRA add-on is judged by itself. An enabled one is satisfied by a positive text, a
  // trigger word list or a single trigger word, whichever it has.
  for (const PromptAddon& a : in.promptAddons) {
    if (!a.isLora()) continue;
    if (!a.enabled) {
      out.warnings.push_back(
          "選択中LoRAのPrompt Addonは無効です。必要なtrigger wordは手動でPromptに追加してください。");
    } else if (text::isBlank(a.positive.value_or("")) && a.triggerWords.empty() &&
               text::isBlank(a.triggerWord.value_or(""))) {
      out.warnings.push_back(
          "選択中LoRAにtrigger wordが登録されていません。必要に応じてPromptへ手動で追加してください。");
    }
  }

  // An add-on without trigger words, or no character add-on, also ends here, because
  // promptHasAnyWord is false for an empty list.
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

// A picture's side as given; 0 (unknown) for anything that is not a size.
int pictureSide(const Json& value) {
  const std::optional<double> side = jsonFiniteNumber(value);
  // The range is tested before the cast, since converting a double that does not fit into an int
  // is undefined. 512.7 becomes 512, while 0.5 and 2000000 become 0.
  return side && *side >= 1 && *side <= 1'000'000 ? static_cast<int>(*side) : 0;
}

// Tolerant by design of the loop: anything but an object gives an empty map, and an entry that is
// not an object is skipped. An entry with an unrecognised mode is kept, with the mode left unset.
ModelClassificationOverrides classificationOverridesFromJson(const Json& j) {
  ModelClassificationOverrides map;
  if (!j.is_object()) return map;
  for (const auto& [key, entry] : j.items()) {
    if (!entry.is_object()) continue;
    ModelClassificationOverride o;
    o.family = jsonOptionalText(entry, "family");
    if (const auto mode = jsonOptionalText(entry, "generationMode")) o.generationMode = parseGenerationMode(*mode);
    map[key] = o;
  }
  return map;
}

}  // namespace

// ok() is not written out; a reader gets it from `errors` being empty.
void to_json(Json& j, const WorkflowValidation& v) {
  j = Json{{"errors", v.errors}, {"warnings", v.warnings}, {"infos", v.infos}};
}

void reportModelNameResolution(WorkflowValidation& result, std::string_view label,
                               const ModelNameResolution& resolution, const std::vector<std::string>& candidates) {
  if (resolution.value.empty()) return;
  const std::string l(label);
  // Only a known candidate list can prove a name wrong. The warning shows the name as given and
  // the error the resolved one; returning here avoids also announcing a conversion to a name that
  // is not offered.
  if (!candidates.empty() && !resolution.matched) {
    result.warnings.push_back(l + "をComfyUI候補と照合できませんでした: " + resolution.original);
    result.errors.push_back(l + "がComfyUI候補に存在しません: " + resolution.value);
    return;
  }
  // Reached for a matched name, or for one that could not be compared because there are no
  // candidates. An exact name is mentioned only if it contains a folder separator, as in
  // "sdxl/base.safetensors".
  if (resolution.source != "exact") {
    result.warnings.push_back(l + "をComfyUI用の名前に変換します: " + resolution.original + " → " + resolution.value);
  } else if (resolution.value.find_first_of("/\\") != std::string::npos) {
    result.warnings.push_back(l + "にサブフォルダ付きのComfyUI候補名を使用します: " + resolution.value);
  }
}

WorkflowValidation validateWorkflow(const WorkflowValidationInput& in) {
  WorkflowValidation out;
  const WorkflowTemplate& tpl = templateById(in.settings.template_id);
  const ModelLibrary library = ModelLibrary::fromJson(in.modelLibrary);

  // The Anima template loads its own model files, so the checkpoint checks are skipped and an
  // empty checkpoint is no error there.
  if (tpl.id == kAnimaTemplateId) {
    validateAnima(in, library, out);
  } else if (!templateNeedsCheckpoint(in.settings)) {
    // A plain upscale samples nothing: no checkpoint takes part.
  } else {
    const std::string& checkpoint = library.selectedCheckpoint;
    if (text::isBlank(checkpoint)) {
      out.errors.push_back("Checkpointが選択されていません。");
    } else {
      validateCheckpoint(in, checkpoint, out);
    }
  }
  if (tpl.usesInitImage) validateImageTemplate(in, tpl, out);
  validateGeneral(in, tpl, library, out);
  return out;
}

// Reads on after a problem, so `input` is filled as far as possible even when `error` is set.
// `error` keeps the first problem: a bad settings field takes precedence over a bad mode.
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
  // A missing mode, or one that is not a string, leaves the default, Standard. Only a string that
  // names no mode is an error.
  if (mode.is_string()) {
    if (auto m = parseGenerationMode(mode.get<std::string>())) {
      in.activeGenerationMode = *m;
    } else if (parse.error.empty()) {
      parse.error = "activeGenerationMode must be standard, pony, anima or advanced";
    }
  }
  in.availableNodes = jsonTextList(jsonMember(j, "availableNodes"));
  in.clipMissingCheckpointKeys = jsonTextList(jsonMember(j, "clipMissingCheckpointKeys"));
  in.modelClassificationOverrides = classificationOverridesFromJson(jsonMember(j, "modelClassificationOverrides"));
  in.promptAddons = promptAddonListFromJson(jsonMember(j, "promptAddons"));
  // Without an image object initImage stays unset, which differs from an image whose sides are
  // unknown (0).
  if (const Json& image = jsonMember(j, "initImage"); image.is_object()) {
    in.initImage = InitImageSource{jsonText(image, "path"), pictureSide(jsonMember(image, "width")),
                                   pictureSide(jsonMember(image, "height"))};
  }
  return parse;
}

}  // namespace varnook::frontend
