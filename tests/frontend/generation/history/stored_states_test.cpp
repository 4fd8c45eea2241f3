// The states the program keeps as enums and the texts stored documents and
// the command line's JSON spell them with: every name both ways, and what a
// stored text that is none of them reads as.

#include <gtest/gtest.h>

#include "frontend/generation/generation_run.h"
#include "frontend/generation/history/history_entry.h"

namespace varnook::frontend {
namespace {

TEST(StoredStates, everyStateHasItsStoredNameBothWays) {
  const std::vector<std::pair<OutputStatus, std::string>> outputs = {
      {OutputStatus::Idle, "idle"},           {OutputStatus::Submitted, "submitted"},
      {OutputStatus::Polling, "polling"},     {OutputStatus::Completed, "completed"},
      {OutputStatus::Failed, "failed"},       {OutputStatus::Timeout, "timeout"},
      {OutputStatus::Stopped, "stopped"},
  };
  for (const auto& [status, name] : outputs) {
    EXPECT_EQ(outputStatusName(status), name);
    EXPECT_EQ(parseOutputStatus(name), status) << name;
  }
  const std::vector<std::pair<ImageSaveStatus, std::string>> saves = {
      {ImageSaveStatus::NotSaved, "not_saved"}, {ImageSaveStatus::Saved, "saved"}, {ImageSaveStatus::Failed, "failed"}};
  for (const auto& [status, name] : saves) {
    EXPECT_EQ(imageSaveStatusName(status), name);
    EXPECT_EQ(parseImageSaveStatus(name), status) << name;
  }
  const std::vector<std::pair<CompareStatus, std::string>> compares = {{CompareStatus::Idle, "idle"},
                                                                       {CompareStatus::Running, "running"},
                                                                       {CompareStatus::Stopping, "stopping"},
                                                                       {CompareStatus::Completed, "completed"}};
  for (const auto& [status, name] : compares) {
    EXPECT_EQ(compareStatusName(status), name);
    EXPECT_EQ(parseCompareStatus(name), status) << name;
    CompareProgress progress;
    progress.status = status;
    EXPECT_EQ(Json(progress)["status"], name);
  }
  const std::vector<std::pair<PanelStatus, std::string>> panels = {{PanelStatus::Idle, "idle"},
                                                                   {PanelStatus::Submitting, "submitting"},
                                                                   {PanelStatus::Submitted, "submitted"},
                                                                   {PanelStatus::Error, "error"},
                                                                   {PanelStatus::Stopped, "stopped"}};
  for (const auto& [status, name] : panels) EXPECT_EQ(panelStatusName(status), name);

  // Names are matched exactly: no case folding, no trimming.
  for (const char* near : {"Completed", " saved", "saved ", "", "SAVED", "stopping\n"}) {
    EXPECT_FALSE(parseOutputStatus(near)) << near;
    EXPECT_FALSE(parseImageSaveStatus(near)) << near;
    EXPECT_FALSE(parseCompareStatus(near)) << near;
  }
}

Json storedEntry(const Json& entryStatus, const Json& saveStatus) {
  return Json{{"id", "p1-a.png-t-1"},
              {"status", entryStatus},
              {"promptId", "p1"},
              {"image", {{"filename", "a.png"}, {"save", {{"status", saveStatus}, {"fullPath", "/out/a.png"}}}}}};
}

TEST(StoredStates, aStoredEntryKeepsItsStatesAndAStrangeOneFallsBack) {
  // Known names come back as they were stored, down to the bytes.
  const std::optional<HistoryEntry> saved = historyEntryFromJson(storedEntry("completed", "saved"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, OutputStatus::Completed);
  EXPECT_EQ(saved->image.save.status, ImageSaveStatus::Saved);
  const Json written = Json(*saved);
  EXPECT_EQ(dumpJson(written["status"]), "\"completed\"");
  EXPECT_EQ(dumpJson(written["image"]["save"]["status"]), "\"saved\"");
  EXPECT_EQ(dumpJson(Json(*historyEntryFromJson(written))), dumpJson(written));

  const std::optional<HistoryEntry> failed = historyEntryFromJson(storedEntry("failed", "failed"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, OutputStatus::Failed);
  EXPECT_EQ(failed->image.save.status, ImageSaveStatus::Failed);

  // A name from another version, a wrong type or nothing at all: the entry
  // still reads, as the fetched and unsaved image it at least is; the rest
  // of it is untouched.
  const std::vector<std::pair<Json, Json>> strange = {
      {"archived", "uploaded"}, {42, Json::array()}, {nullptr, nullptr}, {"", ""}, {"COMPLETED", "Saved"}};
  for (const auto& [entryStatus, saveStatus] : strange) {
    SCOPED_TRACE(dumpJson(entryStatus) + " / " + dumpJson(saveStatus));
    const std::optional<HistoryEntry> entry = historyEntryFromJson(storedEntry(entryStatus, saveStatus));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, OutputStatus::Completed);
    EXPECT_EQ(entry->image.save.status, ImageSaveStatus::NotSaved);
    EXPECT_EQ(entry->image.save.fullPath, "/out/a.png");
    EXPECT_EQ(Json(*entry)["image"]["save"]["status"], "not_saved");
  }
}

}  // namespace
}  // namespace varnook::frontend
