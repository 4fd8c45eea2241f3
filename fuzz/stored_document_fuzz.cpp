// Feeds arbitrary text to every reader of a document this program stored
// and may find damaged or edited by hand: config.json and its local-store
// copy, the generation records file, the window's settings, the presets (and
// a presets import), and the LoRA add-on overrides. The first byte picks the
// reader (its value modulo the number of readers); the rest is the document.
// Each reader must give a usable value or a clear error, and what it gives
// must be writable again.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "frontend/config/app_config.h"
#include "frontend/generation/history/generation_record.h"
#include "frontend/generation/presets.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/services/clock.h"
#include "frontend/services/local_store.h"
#include "frontend/config/settings_store.h"
#include "frontend/servers/server_list.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;

constexpr const char* kNow = "2026-12-18T10:00:00.000Z";
constexpr std::int64_t kNowMs = 1797588000000;

class SteadyRandom final : public Random {
 public:
  double nextDouble() override {
    next_ = next_ * 0.618034 + 0.1;
    next_ -= static_cast<int>(next_);
    return next_;
  }

 private:
  double next_ = 0.25;
};

void readConfigFile(const std::string& text) {
  MemoryLocalStore store;
  const auto config = configFromReadReply(core::CommandReply::text(text), store);
  if (config) {
    (void)dumpJson(*config);
    // The server list read from it stores back as the same list.
    const std::vector<ServerEntry> servers = serverListFromConfig(*config);
    if (serverListFromConfig(withServerList(*config, servers)) != servers) std::abort();
  }
  (void)configNeedsKeeping(core::CommandReply::text(text));
}

void readConfigCopy(const std::string& text) {
  MemoryLocalStore store;
  (void)store.set(kConfigLocalStoreKey, text);
  const auto config = configFromReadReply(core::CommandReply::text(""), store);
  if (config) (void)dumpJson(*config);
}

void readRecords(const std::string& text) {
  SteadyRandom random;
  const auto records = parseRecordsDocument(text, kNow, random);
  if (!records) return;
  const std::string written = recordsDocumentText(*records, kNow);
  // What was written is read back to the same records.
  const auto again = parseRecordsDocument(written, kNow, random);
  if (!again || again->size() != records->size()) std::abort();
}

void readSettings(const std::string& text) {
  MemoryLocalStore store;
  (void)store.set(kSettingsStoreKey, text);
  const auto settings = loadPersistedSettings(store);
  (void)applyPersistedSettings(defaultConfig(), settings);
  // A save over it keeps an unusable value aside and never throws.
  (void)savePersistedSettings(store, Json{{"ui", {{"sidebarCollapsed", true}}}}, kNow);
  if (!loadPersistedSettings(store)) std::abort();
}

void readPresets(const std::string& text) {
  MemoryLocalStore store;
  (void)store.set(kPresetsKey, text);
  SteadyRandom random;
  const std::vector<Preset> presets = loadPresets(store, kNow, kNowMs, random);
  (void)presetsDocumentText(presets, kNow);
  (void)parsePresetImport(text, presets, kNow, kNowMs, random);
}

void readLoraOverrides(const std::string& text) {
  MemoryLocalStore store;
  (void)store.set(kLoraAddonOverridesKey, text);
  const LoraAddonOverrides overrides = loadLoraAddonOverrides(store, kNow);
  (void)dumpJson(loraAddonOverridesToJson(overrides));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using Reader = void (*)(const std::string&);
  static const Reader kReaders[] = {readConfigFile, readConfigCopy, readRecords,
                                    readSettings,   readPresets,    readLoraOverrides};
  const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
  kReaders[data[0] % std::size(kReaders)](document);
  return 0;
}
