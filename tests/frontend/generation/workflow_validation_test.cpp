/*
 * Builds validator input from JSON and checks the errors, warnings and infos that validateWorkflow
 * reports for it. Most cases are rows of one table: a patch is merged into a baseline that yields
 * no findings, the result is parsed and validated, and the three lists are compared in full. A row
 * therefore shows just what its patch causes, and any change to the baseline affects every row.
 * Two tests at the end cover the parser's own refusals and the report on a blank model name.
 */
#include "frontend/generation/workflow_validation.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

using Texts = std::vector<std::string>;

// A standard checkpoint that ComfyUI lists, a fixed seed and both prompts:
// nothing to report. Each case patches this (JSON merge patch).
const char* const kBaseline = R"J({
  "settings": {"template_id": "basic_txt2img", "seed": 5},
  "modelLibrary": {"selected_checkpoint": "animagineXL.safetensors"},
  "modelNameOptions": {"checkpointNames": ["animagineXL.safetensors"]},
  "positivePrompt": "1girl", "negativePrompt": "lowres", "activeGenerationMode": "standard"})J";

// Starts with a line break because it is appended to a warning that ends in the checkpoint name.
// Being a std::string lets a plain literal be joined to it with +.
const std::string kSuspiciousTail =
    "\nUNet only / Flux / SD3 / Qwen / 分離モデルはBasic txt2img非対応です。通常SDXL "
    "checkpointか、専用Workflow Templateを使用してください。";
// Reported with kW2 for a checkpoint recognised as Anima, in standard and Anima mode alike. The
// warning about the mode follows these two, and kAnimaFamily comes last.
const char* const kW1 = "Anima系モデルの可能性があります。通常SDXL Basic txt2imgでは動作しない可能性があります。";
const char* const kW2 = "Qwen系text encoder、専用VAE、専用workflowが必要な場合があります。";
// Reported for flux-dev and for flux1-dev. The separate warning that ends in kSuspiciousTail
// appears for flux-dev alone, so recognising the family and finding the name suspicious are two
// different tests.
const char* const kW3 = "Flux系モデルの可能性があります。通常SDXL workflowでは動作しません。";
// Comes when the name fits no known family, as with other.safetensors. It is independent of the
// candidate list: that row also has an error for the missing file and a warning about the failed
// match.
const char* const kW6 = "モデル種別を自動判定できませんでした。必要に応じて手動分類してください。";
const char* const kSpecial = "特殊系モデルの可能性があります。通常SDXL workflowでは動作しない場合があります。";
// Does not depend on the mode. It appears in Anima mode too as long as the basic template is
// selected, since the template decides which workflow would run.
const char* const kAnimaFamily =
    "Anima系モデルです。通常SDXL Basic txt2imgではCLIP欠落や専用ノード不足で失敗する可能性があります。";
// Present in each row that uses the Anima template, whatever else is wrong there, and the only
// info the table expects.
const char* const kAnimaInfo = "情報: Anima Workflowでは通常CheckpointではなくAnima diffusion modelを使用します。";
// A warning, because without a node list nothing can be said about the nodes. Once availableNodes
// is given and lacks one of the two, an error naming the missing node takes its place.
const char* const kRgthreeUnknown =
    "rgthree-comfyノードの有無をまだ確認できていません。ComfyUI接続後に再確認してください。";
// The trigger word is compared with whole tags, trimmed and ignoring case. "  Tesvel_Person "
// matches tesvel_person, while tesvel_person_x does not. The warning also comes when the character
// LoRA is on and no add-on supplies a word.
const char* const kCharTrigger = "Character LoRAのtrigger wordがPromptに含まれていない可能性があります。";
// Stands alone in its row: a LoRA the template does not load is not matched against ComfyUI's
// names, so there is no conversion warning beside it.
const char* const kNoLoraNodes = "現在のテンプレートではLoRAノードを使用しません。";
// One JSON member without enclosing braces, so it cannot be parsed by itself. The rows splice it
// into their modelLibrary object, and each starts that concatenation with a std::string because a
// literal and a pointer cannot be added.
const char* const kAnimaNames = R"J("anima": {"model": "anima_baseV10.safetensors",
  "text_encoder": "qwen_3_06b_base.safetensors", "vae": "qwen_image_vae.safetensors"})J";

struct ValidationCase {
  const char* name;
  // Holds just the differences from the baseline. What it leaves out stays in force: the seed
  // remains 5, so no row warns about a random seed unless it sets -1 itself.
  std::string patch;
  // For a checkpoint an empty candidate list means unknown, not absent: the name is then passed
  // with a conversion warning. With a list that lacks the name it becomes an error. The Anima
  // names are treated more mildly, and an unlisted one gives just a warning.
  Texts errors;
  // Can be filled together with the errors for the same cause. A batch_size of 5 is out of range
  // and also draws the note that the preview shows one image. An empty positive prompt under the
  // Anima template gives an error and the general warning.
  Texts warnings;
  Texts infos;
};

WorkflowValidation validatePatched(const std::string& patch) {
  // Parsed anew for each call, so one row's patch cannot leak into the next.
  Json input = Json::parse(kBaseline);
  // A merge patch joins objects member by member but replaces arrays whole. A row that sets
  // modelLibrary.anima keeps the baseline checkpoint, while one that sets checkpointNames to an
  // empty array really empties it.
  input.merge_patch(Json::parse(patch));
  const WorkflowValidationInputParse parse = workflowValidationInputFromJson(input);
  // Catches a patch the parser refuses, which could otherwise look like a wrong finding. It is not
  // fatal because a fatal assertion cannot be used in a function that returns a value.
  EXPECT_EQ(parse.error, "");
  return validateWorkflow(parse.input);
}

class ValidationTable : public ::testing::TestWithParam<ValidationCase> {};

// The lists are compared as vectors, so the order of the findings is part of the contract. The
// rows put the findings of the template before those on prompts, sizes and seed, and moving a
// check in the validator breaks them.
TEST_P(ValidationTable, FindingsInOrder) {
  const ValidationCase& c = GetParam();
  const WorkflowValidation v = validatePatched(c.patch);
  EXPECT_EQ(v.errors, c.errors);
  EXPECT_EQ(v.warnings, c.warnings);
  EXPECT_EQ(v.infos, c.infos);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ValidationTable,
    ::testing::Values(
        ValidationCase{"baseline_is_clean", "{}", {}, {}, {}},
        // --- checkpoint templates
        ValidationCase{"no_checkpoint_plus_general_checks",
                       R"J({"modelLibrary": {"selected_checkpoint": "  "}, "positivePrompt": " ", "negativePrompt": ""})J",
                       {"Checkpointが選択されていません。"},
                       {"Positive Promptが空です。", "Negative Promptが空です。"},
                       {}},
        ValidationCase{"resolved_by_base_name_warns_with_arrow",
                       R"J({"modelLibrary": {"selected_checkpoint": "sub/animagineXL.safetensors"}})J",
                       {},
                       {"CheckpointをComfyUI用の名前に変換します: sub/animagineXL.safetensors → animagineXL.safetensors"},
                       {}},
        ValidationCase{"no_candidates_still_reports_the_conversion",
                       R"J({"modelNameOptions": {"checkpointNames": []}})J",
                       {},
                       {"CheckpointをComfyUI用の名前に変換します: animagineXL.safetensors → animagineXL.safetensors"},
                       {}},
        ValidationCase{"exact_subfolder_name",
                       R"J({"modelLibrary": {"selected_checkpoint": "sdxl/animagineXL.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["sdxl/animagineXL.safetensors"]}})J",
                       {},
                       {"Checkpointにサブフォルダ付きのComfyUI候補名を使用します: sdxl/animagineXL.safetensors"},
                       {}},
        ValidationCase{"not_in_a_known_list_and_unclassifiable",
                       R"J({"modelLibrary": {"selected_checkpoint": "other.safetensors"}})J",
                       {"CheckpointがComfyUI候補に存在しません: other.safetensors"},
                       {"CheckpointをComfyUI候補と照合できませんでした: other.safetensors", kW6,
                        "Checkpointの種類を自動判定できませんでした。Advanced modeで確認するか、手動分類機能の追加対象です。"},
                       {}},
        ValidationCase{"flux_dev_in_advanced_mode_is_suspicious",
                       R"J({"activeGenerationMode": "advanced", "modelLibrary": {"selected_checkpoint": "flux-dev.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["flux-dev.safetensors"]}})J",
                       {},
                       {"Checkpointが通常SDXL/SD系ではない可能性があります: flux-dev.safetensors" + kSuspiciousTail, kW3,
                        kSpecial},
                       {}},
        ValidationCase{"flux1_dev_is_not_suspicious_by_name",
                       R"J({"activeGenerationMode": "advanced", "modelLibrary": {"selected_checkpoint": "flux1-dev.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["flux1-dev.safetensors"]}})J",
                       {},
                       {kW3, kSpecial},
                       {}},
        ValidationCase{"pony_checkpoint_in_standard_mode",
                       R"J({"modelLibrary": {"selected_checkpoint": "ponyDiffusionV6XL.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["ponyDiffusionV6XL.safetensors"]}})J",
                       {},
                       {"現在のGeneration Modeはstandardですが、選択中CheckpointはPony系と判定されています。Pony modeでの使用を推奨します。"},
                       {}},
        ValidationCase{"anima_checkpoint_in_standard_mode",
                       R"J({"modelLibrary": {"selected_checkpoint": "anima_baseV10.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["anima_baseV10.safetensors"]}})J",
                       {},
                       {kW1, kW2,
                        "現在のGeneration Modeはstandardですが、選択中CheckpointはAnima系と判定されています。通常SDXL Basic txt2imgでは失敗する可能性があります。",
                        kAnimaFamily},
                       {}},
        ValidationCase{"anima_checkpoint_in_anima_mode_recommends_the_template",
                       R"J({"activeGenerationMode": "anima", "modelLibrary": {"selected_checkpoint": "anima_baseV10.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["anima_baseV10.safetensors"]}})J",
                       {},
                       {kW1, kW2,
                        "Anima modeでは anima_qwen_txt2img workflow の使用を推奨します。通常SDXL workflowではCLIP欠落やVAE不一致で失敗する可能性があります。",
                        kAnimaFamily},
                       {}},
        ValidationCase{"standard_checkpoint_in_advanced_mode",
                       R"J({"activeGenerationMode": "advanced", "modelLibrary": {"selected_checkpoint": "v1-5-pruned.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["v1-5-pruned.safetensors"]}})J",
                       {},
                       {"現在のGeneration Modeはadvancedですが、選択中Checkpointはstandard系と判定されています。standard modeでの確認を推奨します。"},
                       {}},
        ValidationCase{"remembered_clip_missing_checkpoint_found_without_case",
                       R"J({"modelLibrary": {"selected_checkpoint": "D:\\m\\AnimagineXL.safetensors"},
                          "clipMissingCheckpointKeys": ["animaginexl.safetensors"]})J",
                       {"CheckpointがComfyUI候補に存在しません: AnimagineXL.safetensors"},
                       {"CheckpointをComfyUI候補と照合できませんでした: D:\\m\\AnimagineXL.safetensors",
                        "このCheckpointは前回CLIP欠落で失敗しました。通常SDXL checkpointを選ぶか、このモデル専用Workflow Templateを使用してください。"},
                       {}},
        // --- Anima template
        ValidationCase{"anima_all_names_empty_lists_unknown",
                       R"J({"settings": {"template_id": "anima_qwen_txt2img"}, "activeGenerationMode": "anima",
                          "modelLibrary": {"anima": {"model": "", "text_encoder": " ", "vae": ""}}})J",
                       {"Anima diffusion modelが指定されていません。例: anima_baseV10.safetensors",
                        "Qwen Text Encoderが指定されていません。例: qwen_3_06b_base.safetensors",
                        "Qwen Image VAEが指定されていません。例: qwen_image_vae.safetensors"},
                       {kRgthreeUnknown},
                       {kAnimaInfo}},
        ValidationCase{"anima_all_names_empty_lists_known",
                       R"J({"settings": {"template_id": "anima_qwen_txt2img"}, "activeGenerationMode": "anima",
                          "modelLibrary": {"anima": {"model": "", "text_encoder": "", "vae": ""}},
                          "modelNameOptions": {"diffusionModelNames": ["a.safetensors"], "textEncoderNames": ["t.safetensors"],
                                               "vaeNames": ["v.safetensors"]}})J",
                       {"Anima Model候補は取得されていますが、Modelが選択されていません。",
                        "Text Encoder候補は取得されていますが、Text Encoderが選択されていません。",
                        "VAE候補は取得されていますが、Qwen VAEが選択されていません。"},
                       {kRgthreeUnknown},
                       {kAnimaInfo}},
        ValidationCase{"anima_names_unlisted_wrong_mode_one_node_missing",
                       std::string(R"J({"settings": {"template_id": "anima_qwen_txt2img"}, "modelLibrary": {)J") +
                           kAnimaNames + R"J(},
                          "availableNodes": ["Power Prompt (rgthree)", "KSampler"],
                          "modelNameOptions": {"diffusionModelNames": ["x.safetensors"], "textEncoderNames": ["sub/QWEN_3_06B_BASE.safetensors"],
                                               "vaeNames": ["y.safetensors"]}})J",
                       {"Anima Workflow requires rgthree-comfy nodes: Missing node: Power Lora Loader (rgthree). "
                        "ComfyUI Manager等でrgthree-comfyを導入してください。"},
                       {"Anima専用Workflowが選択されています。Generation ModeをAnimaに切り替えることを推奨します。",
                        "入力されたAnima Model名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。",
                        "入力されたQwen VAE名は /object_info 候補に見つかりません。ファイル名が正しいか確認してください。"},
                       {kAnimaInfo}},
        ValidationCase{"anima_empty_prompts_and_lora_slots",
                       std::string(R"J({"settings": {"template_id": "anima_qwen_txt2img"}, "activeGenerationMode": "anima",
                          "positivePrompt": "", "negativePrompt": "", "availableNodes": ["Power Prompt (rgthree)", "Power Lora Loader (rgthree)"],
                          "modelLibrary": {"detail_lora": {"enabled": true, "selected": ""},
                                           "character_lora": {"enabled": true, "selected": "c.safetensors"}, )J") +
                           kAnimaNames + "}}",
                       {"Anima WorkflowではPositive Promptが必要です。"},
                       {"Anima WorkflowのNegative Promptが空です。品質安定用のNegativeを推奨します。",
                        "Detail LoRAがONですが未選択です。Anima WorkflowではこのLoRAをスキップします。",
                        "Character LoRAをComfyUI用の名前に変換します: c.safetensors → c.safetensors",
                        "Positive Promptが空です。", "Negative Promptが空です。", kCharTrigger},
                       {kAnimaInfo}},
        // --- every template
        ValidationCase{"lora_template_without_any_lora",
                       R"J({"settings": {"template_id": "txt2img_lora"}, "modelLibrary": {"detail_lora": {"enabled": true, "selected": ""}}})J",
                       {"LoRAテンプレートですが、使用できるLoRAが選択されていません。"},
                       {},
                       {}},
        ValidationCase{"lora_template_slot_errors_and_report",
                       R"J({"settings": {"template_id": "txt2img_lora"},
                          "modelLibrary": {"detail_lora": {"enabled": true, "selected": ""},
                                           "character_lora": {"enabled": true, "selected": "c.safetensors"}},
                          "modelNameOptions": {"loraNames": ["x.safetensors"]}})J",
                       {"Detail LoRAがONですが、ファイルが選択されていません。",
                        "Character LoRAがComfyUI候補に存在しません: c.safetensors"},
                       {"Character LoRAをComfyUI候補と照合できませんでした: c.safetensors", kCharTrigger},
                       {}},
        ValidationCase{"optional_vae_missing",
                       R"J({"settings": {"template_id": "txt2img_optional_vae"}})J",
                       {},
                       {"Optional VAEテンプレートですが、VAE未選択のためCheckpointのVAE出力を使用します。"},
                       {}},
        ValidationCase{"optional_vae_qwen",
                       R"J({"settings": {"template_id": "txt2img_lora_optional_vae"},
                          "modelLibrary": {"selected_vae": "vae/Qwen_Image_VAE.safetensors", "detail_lora": {"enabled": true, "selected": "d.safetensors"}},
                          "modelNameOptions": {"vaeNames": ["vae/Qwen_Image_VAE.safetensors"], "loraNames": ["d.safetensors"]}})J",
                       {},
                       {"Optional VAEにサブフォルダ付きのComfyUI候補名を使用します: vae/Qwen_Image_VAE.safetensors",
                        "Qwen Image用VAEは通常SDXL workflowと互換性がない可能性があります。"},
                       {}},
        ValidationCase{"width_not_multiple_warns_only", R"J({"settings": {"width": 1000}})J", {},
                       {"widthは64の倍数を推奨します。"}, {}},
        ValidationCase{"width_zero_errors_only_height_too_large", R"J({"settings": {"width": 0, "height": 5000}})J",
                       {"widthは64〜2048の整数で指定してください。", "heightは64〜2048の整数で指定してください。"},
                       {},
                       {}},
        ValidationCase{"counts_steps_and_cfg_out_of_range",
                       R"J({"settings": {"batch_size": 5, "generate_count": 0, "steps": 81, "cfg": 0.5}})J",
                       {"batch_sizeは1〜4で指定してください。", "Generate Countは1〜8で指定してください。",
                        "stepsは1〜80で指定してください。", "cfgは1.0〜20.0で指定してください。"},
                       {"現在Output Previewは最初の1枚のみ表示します。"},
                       {}},
        ValidationCase{"seed_minus_one_warns", R"J({"settings": {"seed": -1}})J", {},
                       {"Seed -1: Generate時にランダムseedへ置き換えます。"}, {}},
        ValidationCase{"seed_minus_two_errors", R"J({"settings": {"seed": -2}})J",
                       {"Seedに-1より小さい値は使えません。-1はランダム、0以上は固定seedとして扱います。"}, {}, {}},
        ValidationCase{"seed_above_the_safe_range_errors", R"J({"settings": {"seed": 9007199254740992}})J",
                       {"Seedが大きすぎます。9007199254740991以下の安全な整数で指定してください。"}, {}, {}},
        ValidationCase{"a1111_lora_syntax_in_prompt", R"J({"positivePrompt": "1girl, <LoRA:detail:0.7>"})J", {},
                       {"ComfyUIのLoraLoader運用では A1111形式の <lora:...> は不要な可能性があります。"}, {}},
        ValidationCase{"pony_mode_add_on_switched_off",
                       R"J({"activeGenerationMode": "pony", "modelLibrary": {"selected_checkpoint": "ponyV6.safetensors"},
                          "modelNameOptions": {"checkpointNames": ["ponyV6.safetensors"]},
                          "promptAddons": [{"id": "mode:pony", "source": "mode", "label": "Mode: Pony", "enabled": false}]})J",
                       {},
                       {"Pony modeでは score_9 / score_8_up などのPony向け品質タグを使うことを推奨します。"},
                       {}},
        ValidationCase{"lora_add_ons_without_words_or_switched_off",
                       R"J({"promptAddons": [
                            {"id": "lora:detail:x", "source": "lora", "label": "Detail LoRA: x", "enabled": true, "triggerWords": []},
                            {"id": "lora:character:y", "source": "lora", "label": "Character LoRA: y", "enabled": false,
                             "positive": "y_person", "triggerWords": ["y_person"]},
                            {"id": "lora:detail:z", "source": "lora", "label": "Detail LoRA: z", "enabled": true, "triggerWords": ["z"]}]})J",
                       {},
                       {"選択中LoRAにtrigger wordが登録されていません。必要に応じてPromptへ手動で追加してください。",
                        "選択中LoRAのPrompt Addonは無効です。必要なtrigger wordは手動でPromptに追加してください。"},
                       {}},
        ValidationCase{"character_trigger_word_found_ignoring_case_and_blanks",
                       R"J({"settings": {"template_id": "txt2img_lora"}, "positivePrompt": "1girl,  Tesvel_Person ",
                          "modelLibrary": {"character_lora": {"enabled": true, "selected": "tesvel_person.safetensors"}},
                          "modelNameOptions": {"loraNames": ["tesvel_person.safetensors"]},
                          "promptAddons": [{"id": "lora:character:tesvel_person", "source": "lora", "slot": "character",
                                            "label": "Character LoRA: tesvel_person", "triggerWord": "tesvel_person"}]})J",
                       {},
                       {},
                       {}},
        ValidationCase{"character_trigger_word_only_inside_a_longer_tag",
                       R"J({"settings": {"template_id": "txt2img_lora"}, "positivePrompt": "1girl, tesvel_person_x",
                          "modelLibrary": {"character_lora": {"enabled": true, "selected": "tesvel_person.safetensors"}},
                          "modelNameOptions": {"loraNames": ["tesvel_person.safetensors"]},
                          "promptAddons": [{"id": "lora:character:tesvel_person", "source": "lora", "slot": "character",
                                            "label": "Character LoRA: tesvel_person", "triggerWords": ["tesvel_person"]}]})J",
                       {},
                       {kCharTrigger},
                       {}},
        ValidationCase{"latent_upscale_template", R"J({"settings": {"template_id": "txt2img_latent_upscale"}})J", {},
                       {"Latent Upscaleテンプレートでは、VAE Decode前にlatentを1.5倍へ拡大します。"}, {}},
        ValidationCase{"lora_selected_under_the_basic_template",
                       R"J({"modelLibrary": {"detail_lora": {"enabled": true, "selected": "d.safetensors"}}})J", {},
                       {kNoLoraNodes}, {}}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST(ValidationInput, UnknownTemplateIsTreatedAsBasicAndFractionsAreRejected) {
  Json input = Json::parse(kBaseline);
  // The blank checkpoint makes the fallback visible: its error belongs to the checkpoint
  // templates, so seeing it shows that "nope" was handled as the basic one. The edits accumulate,
  // and the steps below still work on this changed input.
  input["settings"]["template_id"] = "nope";
  input["modelLibrary"]["selected_checkpoint"] = "";
  EXPECT_EQ(validateWorkflow(workflowValidationInputFromJson(input).input).errors,
            Texts{"Checkpointが選択されていません。"});

  // The parser refuses a fraction where the sanitiser for stored settings would round it. The
  // message gives the member's full path.
  input["settings"]["width"] = 832.5;
  EXPECT_EQ(workflowValidationInputFromJson(input).error, "settings.width must be an integer");
  // Written as a decimal but whole, so it counts as an integer. The only complaint left is about
  // the mode, where the capital in "Pony" is enough to be refused.
  input["settings"]["width"] = 832.0;
  input["activeGenerationMode"] = "Pony";
  EXPECT_EQ(workflowValidationInputFromJson(input).error,
            "activeGenerationMode must be standard, pony, anima or advanced");
}

TEST(ResolutionReport, EmptyValueReportsNothing) {
  WorkflowValidation v;
  // A name of blanks counts as empty. The candidate list is passed twice, once to resolve the name
  // and once to the report, and even with candidates known nothing is added. The missing
  // checkpoint is reported by the validator itself, so a finding here would say it a second time.
  reportModelNameResolution(v, "Checkpoint", resolveComfyModelName("  ", {"a.safetensors"}), {"a.safetensors"});
  EXPECT_EQ(v, WorkflowValidation{});
}

}  // namespace
}  // namespace varnook::frontend
