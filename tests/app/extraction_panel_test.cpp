// The extraction panel on screen: a real image analysed and taken over into
// the prompt fields, the vision fall-back negative question, refinement with
// the apply choices, the vision node set-up guide, and the enabled rules
// while an analysis runs and after it was stopped.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <future>

#include "frontend/extraction/extraction_controller.h"
#include "frontend/extraction/png_builder.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/extraction/extraction_panel.h"
#include "frontend/ui/shell/main_window.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;
namespace png = testing::png;

// The root is fixed at build time by a macro. The path is not checked here; the caller tests for
// the file and skips if it is absent.
std::filesystem::path realFixture(const char* relative) {
  return std::filesystem::path(VARNOOK_SHARED_DIR) / "fixtures" / "real" / relative;
}

// A catalogue entry as ComfyUI would list it: it takes an image, returns text and is an output
// node. The tests expect the analysis to choose it.
const Json kTagger{{"input", {{"required", {{"image", {"IMAGE"}}}}}}, {"output", {"STRING"}}, {"output_node", true}};
// The counter-example: it takes a file name instead of an image and returns no text. The explicit
// arrays make clip_name a list whose first element is the list of choices, [["a.safetensors"]].
const Json kClipVision{{"input", {{"required", {{"clip_name", Json::array({Json::array({"a.safetensors"})})}}}}},
                       {"output", {"CLIP_VISION"}}};

// Puts a real panel and a real shell on top of scripted services. A test scripts the core's
// answers, works the panel with clicks and then reads both the widgets and the controllers behind
// them. Work finishes on other threads, so results are visible only after events have been pumped.
class ExtractionPanelTest : public ::testing::Test {
 protected:
  // shell_ is built from f_.services(), so f_ must be declared before it. The panel is made in the
  // body, once the controllers it points to exist.
  ExtractionPanelTest() : shell_(f_.services()) {
    applyApplicationTheme();
    panel_ = std::make_unique<ExtractionPanel>(&shell_.extraction(), &shell_.visionSetup());
    // The first test measures the panel's size hints against this width of 440, so the two must
    // change together.
    panel_->resize(440, 1400);
    // The panel has to be shown: isVisible is false for children of a hidden window, and click
    // insists on visibility.
    panel_->show();
    pumpEvents();
  }
  // Also runs after a failed assertion has ended a test early, when a gate may still be closed.
  ~ExtractionPanelTest() override {
    // A worker still held by a scripted command must be let go before the shell joins it.
    for (auto& gate : gates_) {
      // Setting a promise twice throws, so gates that open has already released are passed over.
      if (!gate.second) gate.first->set_value();
    }
    // The panel holds plain pointers to controllers owned by the shell, so it must be gone before
    // shell_ is destroyed.
    panel_.reset();
  }

  ExtractionController& controller() { return shell_.extraction(); }
  // Finds a button by the text it shows now. A button that changes its label, as the install
  // buttons do, must be looked up by the new one.
  QPushButton* button(const char* text) { return panel_->button(QString::fromUtf8(text)); }
  // A fatal assertion here ends only this helper, not the test that called it. The checks come
  // first because Qt drops a mouse click on a disabled button silently, and the failure would then
  // surface far from its cause.
  void click(const char* text) {
    QPushButton* b = button(text);
    ASSERT_NE(b, nullptr) << text;
    ASSERT_TRUE(b->isEnabled()) << text;
    ASSERT_TRUE(b->isVisible()) << text;
    QTest::mouseClick(b, Qt::LeftButton);
    pumpEvents();
  }
  // Sets the image, starts the analysis and returns when it is over. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE, since a failed click leaves busy false and the wait would end at
  // once. To look at a running analysis, set the image and click directly.
  void analyse(const std::string& path, const char* buttonText = "Prompt抽出") {
    controller().setImage(path);
    pumpEvents();
    click(buttonText);
    ASSERT_TRUE(pumpUntil([&] { return !controller().state().busy; }));
    // busy can turn false before the panel has drawn the result; this lets the pending render run.
    pumpEvents();
  }
  // A command that answers only once the test opens its gate.
  std::size_t gate(const std::string& command, frontend::CommandReply reply) {
    // The handler holds its own copy of the shared future, so it can be called more than once;
    // after the gate is open, later calls pass without waiting.
    auto promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = promise->get_future().share();
    gates_.emplace_back(promise, false);
    f_.core->on(command, [opened, reply](const Json&) {
      // Blocks the thread that runs the command. That must not be the test's thread, which has to
      // go on to open the gate.
      opened.wait();
      return reply;
    });
    // The index of the gate just added, 0 for the first. An index stays valid when the vector
    // grows, where a reference might not.
    return gates_.size() - 1;
  }
  // Call it once per gate, because a second set_value throws. The flag tells the destructor that
  // this gate needs no release.
  void open(std::size_t gateIndex) {
    gates_[gateIndex].first->set_value();
    gates_[gateIndex].second = true;
  }
  // ComfyUI answers for a tagger that returns two tags.
  void scriptTagger() {
    // The answers belong together: the catalogue offers the tagger, the image is read and
    // uploaded, and the submit answer names p1, the key under which the history answer holds the
    // outputs. Changing the id in one place only would leave the result unfound.
    f_.core->reply("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"WD14Tagger", kTagger}})));
    f_.core->reply("read_image_file_as_data_url", CommandReply::text(R"({"data_url": "data:image/png;base64,AA=="})"));
    f_.core->reply("upload_comfy_input_image", CommandReply::text(R"({"name": "up.png"})"));
    f_.core->reply("submit_prompt_to_comfy", CommandReply::text(R"({"prompt_id": "p1", "number": 1, "node_errors": {}})"));
    // The two tags come as a single string, "1girl, solo"; the panel's "2 tags" therefore shows
    // that it was split at the comma.
    f_.core->reply("get_comfy_history", CommandReply::text(
                                            R"({"p1": {"outputs": {"2": {"tags": ["1girl, solo"]}}, "status": {"completed": true}}})"));
  }
  void setComfyRoot(const std::string& root) {
    // Works on a copy of the document, so the other settings are saved back unchanged.
    AppConfig c = shell_.config().document();
    c["detected_paths"]["comfyui_root"] = root;
    shell_.config().save(c, true);
    // Waits for the value to reach the extraction controller's environment, which takes longer
    // than the save call itself.
    ASSERT_TRUE(pumpUntil([&] { return jsonText(jsonMember(controller().environment().config, "detected_paths"),
                                                "comfyui_root") == root; }));
    pumpEvents();
  }

  // Declared first, so the directory is removed last, after the shell that may still be reading
  // from it.
  testing::TempDir dir_;
  ShellFixture f_;
  ShellController shell_;
  std::unique_ptr<ExtractionPanel> panel_;
  // Each gate's promise, and whether it has been opened.
  std::vector<std::pair<std::shared_ptr<std::promise<void>>, bool>> gates_;
};

TEST_F(ExtractionPanelTest, aRealA1111ImageIsShownAndTakenOverIntoThePromptFields) {
  const auto image = realFixture("a1111/a1111_basic_text_d3x.png");
  // The fixtures are shared files that need not be present, so their absence skips the test
  // instead of failing it.
  if (!std::filesystem::exists(image)) GTEST_SKIP() << "no shared fixtures at " << image;
  // The state before any analysis; "クリア" must lead back to it at the end of the test.
  EXPECT_EQ(panel_->badge()->text(), "未解析");
  // Nothing read yet: no source, and no "Metadata not found" either.
  EXPECT_EQ(panel_->lineValue("Source"), "—");
  // Nothing to act on yet: only the mode chips and the set-up-free buttons.
  for (const char* text : {"Prompt抽出", "Vision解析", "Prompt欄へ反映", "設定も反映", "整形", "整形Promptを反映",
                           "整形Promptをコピー", "抽出結果をコピー"}) {
    EXPECT_FALSE(button(text)->isEnabled()) << text;
  }

  // Choosing a mode only sets the controller's state; the analysis starts with the button in
  // analyse.
  QTest::mouseClick(panel_->modeChip(AnalysisMode::Metadata), Qt::LeftButton);
  EXPECT_EQ(controller().state().mode, AnalysisMode::Metadata);
  ASSERT_NO_FATAL_FAILURE(analyse(image.string()));

  EXPECT_EQ(panel_->badge()->text(), "抽出成功");
  EXPECT_EQ(panel_->badge()->property("tone").toString(), "success");
  EXPECT_EQ(panel_->lineValue("Source"), "A1111 parameters");
  EXPECT_EQ(panel_->imageLabel()->text(), "a1111_basic_text_d3x.png");
  EXPECT_EQ(panel_->lineValue("checkpoint"), "realistic_realisticVisionV20_v20");
  EXPECT_EQ(panel_->lineValue("seed"), "235284042");
  EXPECT_EQ(panel_->lineValue("size"), "512 x 400");
  EXPECT_TRUE(panel_->checkStrip()->isVisible());
  EXPECT_EQ(panel_->checkStrip()->accessibleName(), "Prompt extraction QA summary");
  // The cells are found by object name and come in the order they were added, so the indexes below
  // depend on the order of the strip.
  const auto cells = panel_->checkStrip()->findChildren<QFrame*>("checkCell");
  ASSERT_EQ(cells.size(), 9);
  // Positive, Negative, Seed, Steps, CFG, Size, Sampler, Scheduler, Checkpoint: the value as tooltip.
  EXPECT_EQ(cells[2]->findChild<QLabel*>("checkState")->text(), "OK");
  EXPECT_EQ(cells[2]->toolTip(), "235284042");
  // The tooltip carries the size without spaces, 512x400, while the details line above shows 512 x
  // 400.
  EXPECT_EQ(cells[5]->toolTip(), "512x400");
  // This image names no scheduler. One missing value marks its own cell and leaves the overall
  // badge at success.
  EXPECT_EQ(cells[7]->findChild<QLabel*>("checkState")->text(), "未抽出");
  EXPECT_FALSE(panel_->setupGuide()->isVisible());
  EXPECT_FALSE(panel_->noneNotice()->isVisible());

  // The long prompts sit in the collapsed details.
  ASSERT_TRUE(panel_->detailsToggle()->isVisible());
  EXPECT_FALSE(panel_->detailsBody()->isVisible());
  panel_->detailsToggle()->click();
  pumpEvents();
  EXPECT_TRUE(panel_->detailsBody()->isVisible());
  EXPECT_EQ(panel_->detailText("Positive full"), "photo of a duck");
  EXPECT_EQ(panel_->detailText("Negative full"), "monochrome");
  EXPECT_TRUE(panel_->detailText("parameters").startsWith("photo of a duck"));

  // Nothing widened the column.
  EXPECT_LE(panel_->minimumSizeHint().width(), 440);
  // The minimum may not exceed the panel's 440; the preferred width is allowed 20 more.
  EXPECT_LE(panel_->sizeHint().width(), 460);

  // Both prompt fields start empty here, and the texts go in without a choice being offered.
  click("Prompt欄へ反映");
  EXPECT_EQ(shell_.prompts().positive(), "photo of a duck");
  EXPECT_EQ(shell_.prompts().negative(), "monochrome");
  EXPECT_TRUE(button("抽出結果をコピー")->isEnabled());

  // Clearing resets the panel and turns off the actions that need a result.
  click("クリア");
  EXPECT_EQ(panel_->badge()->text(), "未解析");
  EXPECT_FALSE(panel_->checkStrip()->isVisible());
  EXPECT_FALSE(button("Prompt欄へ反映")->isEnabled());
}

// A vision result whose negative came from the fall-back asks before it
// replaces the typed negative; refusing takes over the positive only.
TEST_F(ExtractionPanelTest, theFallbackNegativeIsOnlyTakenWhenTheUserAgrees) {
  // Scripted once for both passes: the same replies serve the second analysis too.
  scriptTagger();
  // An image without text chunks, so the prompts can only come from the vision analysis.
  const std::string image = dir_.write("plain.png", png::file({})).string();
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    // Reset in each pass, so that a field left alone can be told from one that was replaced.
    shell_.prompts().setPrompts("typed positive", "typed negative");
    ASSERT_NO_FATAL_FAILURE(analyse(image, "Vision解析"));
    EXPECT_EQ(controller().state().mode, AnalysisMode::ComfyuiVision);
    ASSERT_EQ(panel_->badge()->text(), "抽出成功");
    EXPECT_EQ(panel_->lineValue("Source"), "ComfyUI Vision");
    EXPECT_EQ(panel_->lineValue("selected node"), "WD14Tagger");
    EXPECT_EQ(panel_->lineValue("prompt_id"), "p1");
    EXPECT_EQ(panel_->lineValue("実行ノード名"), "WD14Tagger");
    EXPECT_EQ(panel_->lineValue("抽出タグ数"), "2 tags");
    // Copied, because the comparison comes after a click that may change the controller's state.
    const std::string fallback = controller().state().result.negativePrompt;
    // With an empty fall-back there would be nothing to ask about, and the checks below would
    // prove nothing.
    ASSERT_FALSE(fallback.empty());

    // One scripted answer for the one question expected; the count taken next shows that exactly
    // one was asked.
    f_.dialogs->confirmAnswers = {accept};
    const std::size_t asked = f_.dialogs->asked.size();
    click("Prompt欄へ反映");
    ASSERT_EQ(f_.dialogs->asked.size(), asked + 1);
    EXPECT_NE(f_.dialogs->asked.back().find("Vision fallbackのNegativeで上書きしますか"), std::string::npos);
    EXPECT_NE(shell_.prompts().positive(), "typed positive");
    // Accepting puts the fall-back in the field; refusing leaves "typed negative", although the
    // positive was replaced in both cases.
    EXPECT_EQ(shell_.prompts().negative(), accept ? fallback : "typed negative");
  }
}

TEST_F(ExtractionPanelTest, refinedPromptsOfferTheChoicesWhenTheFieldsHoldText) {
  const std::string image =
      dir_.write("a1111.png", png::file({png::tEXt("parameters",
                                                   "masterpiece, 1girl, solo, watermark\nNegative prompt: lowres\n"
                                                   "Steps: 20, Seed: 7, Size: 512x768")}))
          .string();
  ASSERT_NO_FATAL_FAILURE(analyse(image));
  ASSERT_EQ(panel_->badge()->text(), "抽出成功");
  // The refined prompts do not exist until "整形" has run, so there is nothing to apply yet.
  EXPECT_FALSE(button("整形Promptを反映")->isEnabled());

  click("整形");
  const ExtractionResult& r = controller().state().result;
  ASSERT_TRUE(r.refinedPositivePrompt.has_value());
  EXPECT_TRUE(panel_->refinedPositive()->isVisible());
  EXPECT_EQ(panel_->refinedPositive()->toPlainText().toStdString(), *r.refinedPositivePrompt);
  EXPECT_EQ(panel_->lineValue("Before Positive"), "masterpiece, 1girl, solo, watermark");
  EXPECT_FALSE(panel_->lineValue("Model / Style").isEmpty());

  // The removed tags can go into the blocklist from the details.
  panel_->detailsToggle()->click();
  pumpEvents();
  // Guards the front() on the next line, which is undefined on an empty list.
  ASSERT_FALSE(r.refinement->removedTags.empty());
  const std::string tag = r.refinement->removedTags.front();
  // Bound by reference, so the search after the click sees the live list and not an earlier copy.
  const auto& blocklist = shell_.prompts().blocklist();
  // The tag must be absent first, or finding it afterwards would not show that the click added it.
  ASSERT_EQ(std::find(blocklist.begin(), blocklist.end(), tag), blocklist.end());
  // The button's label is built from the tag, so each removed tag has a button of its own.
  click((tag + " + Blocklist").c_str());
  EXPECT_NE(std::find(blocklist.begin(), blocklist.end(), tag), blocklist.end());
  EXPECT_EQ(panel_->blocklistEditor()->toPlainText().toStdString(), tag);

  // What is typed into the field becomes the list, shown tidied.
  panel_->refinementSettingsToggle()->click();
  panel_->blocklistEditor()->setPlainText("signature,\n  text ,,logo");
  // Setting the text from code does not move the focus, so the edit is committed by hand. The text
  // is cut at the commas, each piece is trimmed of blanks and line breaks, and the empty piece
  // between the two commas is dropped, which leaves three entries.
  panel_->commitBlocklist();
  pumpEvents();
  EXPECT_EQ(shell_.prompts().blocklist(), (std::vector<std::string>{"signature", "text", "logo"}));
  EXPECT_EQ(panel_->blocklistEditor()->toPlainText(), "signature, text, logo");

  // With text in the fields, applying would overwrite the user's typing, so the panel must offer
  // the choices first.
  shell_.prompts().setPrompts("typed positive", "typed negative");
  pumpEvents();
  EXPECT_TRUE(button("反映方法を選択")->isVisible());
  // This click only opens the choices; the fields change when one of them is picked.
  click("整形Promptを反映");
  ASSERT_TRUE(panel_->applyChoices()->isVisible());
  EXPECT_EQ(shell_.prompts().positive(), "typed positive");  // nothing applied yet
  click("Positiveのみ");
  EXPECT_FALSE(panel_->applyChoices()->isVisible());
  EXPECT_NE(shell_.prompts().positive(), "typed positive");
  // The untouched negative shows that "Positiveのみ" limits the change to one field.
  EXPECT_EQ(shell_.prompts().negative(), "typed negative");

  // "キャンセル" applies nothing.
  shell_.prompts().setPrompts("again", "again negative");
  pumpEvents();
  click("整形Promptを反映");
  click("キャンセル");
  EXPECT_EQ(shell_.prompts().positive(), "again");
  EXPECT_FALSE(panel_->applyChoices()->isVisible());

  // Empty fields: both at once, no choices.
  shell_.prompts().setPrompts("", "");
  pumpEvents();
  EXPECT_FALSE(button("反映方法を選択")->isVisible());
  // With both fields empty nothing can be lost, so the same button applies both prompts directly.
  click("整形Promptを反映");
  EXPECT_FALSE(panel_->applyChoices()->isVisible());
  EXPECT_FALSE(shell_.prompts().positive().empty());
  EXPECT_FALSE(shell_.prompts().negative().empty());
}

TEST_F(ExtractionPanelTest, theSetupGuideForAComfyUiWithoutAnalysisNodes) {
  // The catalogue holds just the model loader, so the analysis ends with no node it could run.
  f_.core->reply("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"CLIPVisionLoader", kClipVision}})));
  const std::string image = dir_.write("plain.png", png::file({})).string();
  ASSERT_NO_FATAL_FAILURE(analyse(image, "Vision解析"));
  ASSERT_EQ(controller().state().result.status, ExtractionStatus::UnsupportedNode);
  EXPECT_EQ(panel_->badge()->text(), "対応ノード未導入");
  EXPECT_EQ(panel_->badge()->property("tone").toString(), "warning");
  ASSERT_TRUE(panel_->setupGuide()->isVisible());
  EXPECT_EQ(panel_->lineValue("実行可能な解析ノード"), "0件");
  // A stock model loader is no analysis node: not listed as one.
  EXPECT_EQ(panel_->lineValue("検出された非対応ノード"), "0件");
  EXPECT_EQ(panel_->lineValue("未導入時の推奨ノード"), "WD14 Tagger / JoyCaption / Florence2 / BLIP");
  EXPECT_TRUE(panel_->noAnalyzerNotice()->isVisible());

  // Without a ComfyUI folder the install commands cannot be written.
  for (const char* pack : {"wd14", "joycaption", "florence2", "blip"}) {
    // The copied command needs the folder's path, which is not known yet. The install buttons do
    // not depend on it and stay enabled.
    EXPECT_FALSE(panel_->copyCommandButton(pack)->isEnabled()) << pack;
    EXPECT_TRUE(panel_->installButton(pack)->isEnabled()) << pack;
  }
  EXPECT_TRUE(button("再検出")->isEnabled());
  EXPECT_TRUE(button("custom_nodesフォルダを開く")->isEnabled());

  // The Manager steps open and close.
  EXPECT_FALSE(panel_->managerSteps()->isVisible());
  click("ComfyUI Managerで導入する手順を表示");
  EXPECT_TRUE(panel_->managerSteps()->isVisible());
  // The label stays the same while the steps are open, so the same text finds the button both
  // times.
  click("ComfyUI Managerで導入する手順を表示");
  EXPECT_FALSE(panel_->managerSteps()->isVisible());

  ASSERT_NO_FATAL_FAILURE(setComfyRoot("/srv/ComfyUI"));
  // The folder set above was the only thing holding the copy button back.
  EXPECT_TRUE(panel_->copyCommandButton("blip")->isEnabled());

  // An install shows "導入中..." on its button and holds back the others.
  const std::size_t install = gate("install_vision_node", CommandReply::text(R"({"ok": true, "status": "installed",
      "message": "installed", "targetPath": "/srv/ComfyUI/custom_nodes/ComfyUI-WD14-Tagger"})"));
  // Queued before the click, because installing asks for confirmation first.
  f_.dialogs->confirmAnswers = {true};
  click("WD14 Taggerを導入");
  // The state is set as soon as the click is handled, while the gate still holds back the
  // command's answer. This is what lets the checks below see the panel in the middle of an
  // install.
  ASSERT_TRUE(shell_.visionSetup().state().installingPack.has_value());
  EXPECT_EQ(panel_->installButton("wd14")->text(), "導入中...");
  EXPECT_EQ(button("導入中..."), panel_->installButton("wd14"));
  for (const char* pack : {"wd14", "joycaption", "florence2", "blip"}) {
    // The pack being installed is blocked as well, so no second install can start beside the
    // first.
    EXPECT_FALSE(panel_->installButton(pack)->isEnabled()) << pack;
  }
  EXPECT_TRUE(panel_->setupProgress()->isVisible());
  // The hint to detect again must wait for the install to end; nothing has changed for ComfyUI
  // before that.
  EXPECT_EQ(panel_->redetectRecommended(), false);
  open(install);
  ASSERT_TRUE(pumpUntil([&] { return !shell_.visionSetup().state().installingPack; }));
  pumpEvents();
  // The label returns with the end of the install, so the button can be found by its usual text
  // again.
  EXPECT_EQ(panel_->installButton("wd14")->text(), "WD14 Taggerを導入");
  EXPECT_TRUE(panel_->installButton("joycaption")->isEnabled());
  // After an install the re-detection is the next step.
  EXPECT_TRUE(panel_->redetectRecommended());
  EXPECT_FALSE(panel_->setupProgress()->isVisible());

  // The diagnosis lists each pack, with its dependency install where there is a requirements file.
  const std::size_t diagnosis = gate("diagnose_vision_node_installation", CommandReply::text(dumpJson(Json{
      {"ok", true}, {"status", "diagnosed"}, {"message", ""}, {"comfyRoot", "/srv/ComfyUI"},
      {"customNodesPath", "/srv/ComfyUI/custom_nodes"}, {"customNodesExists", true},
      {"customNodeFolders", {"ComfyUI-WD14-Tagger"}},
      {"nodes", {{{"nodeId", "wd14"}, {"label", "WD14 Tagger"}, {"expectedDirName", "ComfyUI-WD14-Tagger"},
                  {"targetPath", "/srv/ComfyUI/custom_nodes/ComfyUI-WD14-Tagger"}, {"folderExists", true},
                  {"requirementsExists", true}, {"requirementsPath", "/srv/r.txt"}, {"pythonFilesExists", true},
                  {"pythonFileCount", 3}, {"status", "installed_not_loaded"}, {"message", ""}},
                 {{"nodeId", "blip"}, {"label", "BLIP"}, {"expectedDirName", "ComfyUI-Blip"},
                  {"targetPath", "/srv/ComfyUI/custom_nodes/ComfyUI-Blip"}, {"folderExists", false},
                  {"requirementsExists", false}, {"requirementsPath", nullptr}, {"pythonFilesExists", false},
                  {"pythonFileCount", 0}, {"status", "not_installed"}, {"message", ""}}}}})));
  click("インストール状態診断");
  // While it runs the panel says so and offers no second diagnosis.
  EXPECT_TRUE(panel_->setupProgress()->isVisible());
  // Still held by its gate, so this looks at the running diagnosis and not at its result.
  EXPECT_FALSE(button("インストール状態診断")->isEnabled());
  open(diagnosis);
  ASSERT_TRUE(pumpUntil([&] { return panel_->diagnosisBox()->isVisible(); }));
  EXPECT_FALSE(panel_->setupProgress()->isVisible());
  EXPECT_TRUE(button("インストール状態診断")->isEnabled());
  // The scripted diagnosis says requirementsExists is true for wd14 and false for blip, so only
  // the first gets a button and the second lookup gives null.
  ASSERT_NE(panel_->requirementsButton("wd14"), nullptr);
  EXPECT_EQ(panel_->requirementsButton("blip"), nullptr);
  EXPECT_EQ(panel_->requirementsButton("wd14")->accessibleName(), "WD14 Tagger requirementsを導入");
  // Scripted before the click below, since the command may run as soon as the question is
  // confirmed.
  f_.core->reply("install_vision_node_requirements",
                 CommandReply::text(R"({"ok": true, "status": "installed", "message": "ok"})"));
  f_.dialogs->confirmAnswers = {true};
  const std::size_t calls = f_.core->calls().size();
  QTest::mouseClick(panel_->requirementsButton("wd14"), Qt::LeftButton);
  // The command is sent from another thread, so the list of calls is searched by name until it
  // turns up; other calls may be recorded in between.
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& call : f_.core->calls()) {
      if (call.name == "install_vision_node_requirements") return true;
    }
    return false;
  }));
  EXPECT_GT(f_.core->calls().size(), calls);
}

TEST_F(ExtractionPanelTest, aRunningAnalysisShowsItsProgressAndCanBeStopped) {
  const std::string image = dir_.write("plain.png", png::file({})).string();
  // Set directly instead of through analyse, which would wait for the end of an analysis that is
  // meant to hang here.
  controller().setImage(image);
  pumpEvents();
  EXPECT_TRUE(button("Prompt抽出")->isEnabled());
  EXPECT_FALSE(panel_->progressBox()->isVisible());

  // Holds the analysis at its request for the node catalogue, so the running state lasts until the
  // test opens the gate.
  const std::size_t catalogue = gate("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"WD14Tagger", kTagger}})));
  click("Vision解析");
  ASSERT_TRUE(controller().state().busy);
  EXPECT_EQ(panel_->badge()->text(), "解析中");
  EXPECT_EQ(panel_->badge()->property("tone").toString(), "info");
  EXPECT_TRUE(panel_->progressBox()->isVisible());
  // busy is set by the click itself, but the first step is reported later by the analysis, so it
  // has to be waited for.
  ASSERT_TRUE(pumpUntil([&] { return !controller().state().liveSteps.empty(); }));
  pumpEvents();
  EXPECT_TRUE(panel_->progressDetail()->isVisible());
  for (const char* text : {"Prompt抽出", "Vision解析"}) EXPECT_FALSE(button(text)->isEnabled()) << text;
  ASSERT_TRUE(panel_->stopButton()->isEnabled());

  // The stop comes before the gate opens. The other way round, the analysis might go on or end by
  // itself before the stop took effect.
  QTest::mouseClick(panel_->stopButton(), Qt::LeftButton);
  open(catalogue);
  ASSERT_TRUE(pumpUntil([&] { return !controller().state().busy; }));
  pumpEvents();
  EXPECT_FALSE(panel_->progressBox()->isVisible());
  // A stopped analysis ends as a failure on the badge, and the warnings checked below give the
  // reason.
  EXPECT_EQ(panel_->badge()->text(), "失敗");
  EXPECT_EQ(panel_->badge()->property("tone").toString(), "error");
  EXPECT_TRUE(button("Prompt抽出")->isEnabled());
  // Even a stopped analysis leaves a result that can be copied.
  EXPECT_TRUE(button("抽出結果をコピー")->isEnabled());
  // The result says why it ended.
  const auto& warnings = controller().state().result.warnings;
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(), kVisionStoppedMessage);
}

// Renders that change nothing rebuild nothing: lists keep their widgets, and
// text being typed keeps its caret.
TEST_F(ExtractionPanelTest, unrelatedChangesKeepTheWidgetsAndTheCaret) {
  // A catalogue without a usable node gives a result with several warnings and text blocks, the
  // widgets this test watches.
  f_.core->reply("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"CLIPVisionLoader", kClipVision}})));
  ASSERT_NO_FATAL_FAILURE(analyse(dir_.write("plain.png", png::file({})).string(), "Vision解析"));
  panel_->detailsToggle()->click();
  pumpEvents();
  // These are lists of pointers, so comparing them later tells whether the very same widgets are
  // still there, not just equal texts.
  const auto warnings = panel_->findChildren<QLabel*>("warningLine");
  const auto texts = panel_->findChildren<QPlainTextEdit*>("textBlock");
  // Without this the comparison after the change could succeed on two empty lists.
  ASSERT_GE(warnings.size(), 2);
  ASSERT_FALSE(texts.isEmpty());

  panel_->refinementSettingsToggle()->click();
  panel_->activateWindow();
  // A widget has the keyboard focus only in an active window, so hasFocus below would fail without
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
  QPlainTextEdit* editor = panel_->blocklistEditor();
  editor->setFocus();
  QTest::keyClicks(editor, "sig, te");
  // textCursor returns a copy; moving it has no effect on the editor until it is set back.
  QTextCursor caret = editor->textCursor();
  // Position 3 lies right after "sig", neither at the start nor at the end, where a rewritten text
  // might leave the caret by chance.
  caret.setPosition(3);
  editor->setTextCursor(caret);

  // Both changes make the panel render again, but neither concerns the result or the list being
  // typed.
  shell_.prompts().setPrompts("other", "other negative");
  controller().setMode(AnalysisMode::Auto);
  pumpEvents();
  EXPECT_EQ(panel_->findChildren<QLabel*>("warningLine"), warnings);
  EXPECT_EQ(panel_->findChildren<QPlainTextEdit*>("textBlock"), texts);
  EXPECT_TRUE(editor->hasFocus());
  EXPECT_EQ(editor->toPlainText(), "sig, te");
  // Setting the same text again would look alike but move the caret to the start, which this
  // catches.
  EXPECT_EQ(editor->textCursor().position(), 3);

  // Leaving the field takes the list over and shows it tidied.
  panel_->refinementSettingsToggle()->setFocus();
  pumpEvents();
  // Losing the focus commits the list without commitBlocklist. The typed text was already tidy, so
  // it reads the same afterwards.
  EXPECT_EQ(shell_.prompts().blocklist(), (std::vector<std::string>{"sig", "te"}));
  EXPECT_EQ(editor->toPlainText(), "sig, te");
}

// Every button is reachable by Tab and carries a name for assistive tools.
TEST_F(ExtractionPanelTest, buttonsAreNamedAndTakeTheKeyboardFocus) {
  f_.core->reply("get_comfy_object_info", CommandReply::text(dumpJson(Json{{"CLIPVisionLoader", kClipVision}})));
  ASSERT_NO_FATAL_FAILURE(analyse(dir_.write("plain.png", png::file({})).string(), "Vision解析"));
  const auto buttons = panel_->findChildren<QAbstractButton*>();
  // Keeps the loop from passing on an almost empty panel.
  ASSERT_GT(buttons.size(), 20);
  // The search also finds buttons in hidden parts of the panel, so those are held to the same
  // rules.
  for (QAbstractButton* b : buttons) {
    EXPECT_FALSE(b->accessibleName().isEmpty()) << b->text().toStdString();
    // The mode chips are one radio group: Tab reaches the chosen chip, the arrows the others.
    const bool unchosenChip = b->group() && b->group()->exclusive() && !b->isChecked();
    // Qt takes Tab focus away from the unchecked buttons of an exclusive group, so these must be
    // left out of the check.
    if (!unchosenChip) {
      EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->text().toStdString();
    }
  }
  // Starting the vision analysis has set the mode to ComfyuiVision, so that chip is the chosen
  // one.
  QPushButton* chosen = panel_->modeChip(controller().state().mode);
  ASSERT_TRUE(chosen->focusPolicy() & Qt::TabFocus);
  panel_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
  chosen->setFocus();
  // In an exclusive group an arrow key checks the neighbouring button as well as focusing it, so
  // the mode moves one chip to the left, to Metadata.
  QTest::keyClick(chosen, Qt::Key_Left);
  pumpEvents();
  EXPECT_EQ(controller().state().mode, AnalysisMode::Metadata);
  EXPECT_TRUE(panel_->modeChip(AnalysisMode::Metadata)->isChecked());
}

}  // namespace
}  // namespace varnook::frontend
