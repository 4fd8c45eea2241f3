/*
 * Translates sampler and schedule names by looking up a normalized key in two fixed tables. A name
 * found there gets its ComfyUI counterpart or a reason why there is none; a name not found passes
 * through trimmed and marked unknown. When the whole sampler name is not in the table, a schedule
 * suffix is split off and serves as the scheduler unless a schedule was given separately.
 */
#include "frontend/extraction/sampler_names.h"

#include <array>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// Keys must be written the way keyOf produces them, or the lookup never matches. An entry without
// a counterpart needs a reason, since fromEntry copies it into a string.
struct Entry {
  std::string_view name;   // lower case, single blanks
  const char* comfy;       // nullptr: no counterpart
  const char* reason = nullptr;
};

constexpr const char* kNoSampler = "ComfyUIのKSamplerに同じsamplerがありません";
constexpr const char* kNoScheduler = "ComfyUIのKSamplerに同じschedulerがありません";
constexpr const char* kAlignYourSteps =
    "ComfyUIのKSamplerにはなく、AlignYourStepsSchedulerノードを使うworkflowが必要です";

// A1111 and its forks (Forge, reForge) name their samplers so.
constexpr std::array kSamplers{
    Entry{"euler", "euler"},
    Entry{"euler a", "euler_ancestral"},
    Entry{"euler cfg++", "euler_cfg_pp"},
    Entry{"euler a cfg++", "euler_ancestral_cfg_pp"},
    Entry{"lms", "lms"},
    Entry{"heun", "heun"},
    Entry{"dpm2", "dpm_2"},
    Entry{"dpm2 a", "dpm_2_ancestral"},
    Entry{"dpm++ 2s a", "dpmpp_2s_ancestral"},
    Entry{"dpm++ 2s a cfg++", "dpmpp_2s_ancestral_cfg_pp"},
    Entry{"dpm++ 2m", "dpmpp_2m"},
    Entry{"dpm++ 2m cfg++", "dpmpp_2m_cfg_pp"},
    Entry{"dpm++ sde", "dpmpp_sde"},
    Entry{"dpm++ 2m sde", "dpmpp_2m_sde"},
    Entry{"dpm++ 2m sde gpu", "dpmpp_2m_sde_gpu"},
    Entry{"dpm++ 2m sde heun", "dpmpp_2m_sde_heun"},
    Entry{"dpm++ 3m sde", "dpmpp_3m_sde"},
    Entry{"dpm fast", "dpm_fast"},
    Entry{"dpm adaptive", "dpm_adaptive"},
    Entry{"ddim", "ddim"},
    Entry{"ddpm", "ddpm"},
    Entry{"unipc", "uni_pc"},
    Entry{"lcm", "lcm"},
    Entry{"ipndm", "ipndm"},
    Entry{"deis", "deis"},
    Entry{"restart", nullptr, kNoSampler},
    Entry{"plms", nullptr, kNoSampler},
    Entry{"ddim cfg++", nullptr, kNoSampler},
};

// A1111's schedule types (1.9 and later), with the ComfyUI scheduler that
// spaces the steps the same way.
constexpr std::array kSchedules{
    Entry{"uniform", "normal"},
    Entry{"normal", "normal"},
    Entry{"karras", "karras"},
    Entry{"exponential", "exponential"},
    Entry{"sgm uniform", "sgm_uniform"},
    Entry{"kl optimal", "kl_optimal"},
    Entry{"simple", "simple"},
    Entry{"ddim", "ddim_uniform"},
    Entry{"beta", "beta"},
    Entry{"linear quadratic", "linear_quadratic"},
    Entry{"polyexponential", nullptr, kNoScheduler},
    Entry{"turbo", nullptr, kNoScheduler},
    Entry{"align your steps", nullptr, kAlignYourSteps},
    Entry{"align your steps gits", nullptr, kAlignYourSteps},
    Entry{"align your steps 11", nullptr, kAlignYourSteps},
    Entry{"align your steps 32", nullptr, kAlignYourSteps},
};

// The schedules older versions append to the sampler name.
constexpr std::array<std::string_view, 2> kSamplerSuffixes{" karras", " exponential"};

// Lower case, trimmed, runs of blanks (and "_") made one blank.
std::string keyOf(std::string_view name) {
  const std::string lowered = text::toLower(text::trim(name));
  std::string key;
  for (const char c : lowered) {
    const bool blank = c == ' ' || c == '\t' || c == '_';
    if (blank) {
      // Writing a blank only after a non-blank drops leading ones and merges runs: "DPM++_2M
      // Karras" becomes "dpm++ 2m karras".
      if (!key.empty() && key.back() != ' ') key += ' ';
    } else {
      key += c;
    }
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

template <std::size_t N>
const Entry* find(const std::array<Entry, N>& table, std::string_view key) {
  for (const Entry& e : table) {
    if (e.name == key) return &e;
  }
  return nullptr;
}

MappedName fromEntry(std::string original, const Entry* entry) {
  MappedName m;
  m.original = std::move(original);
  if (!entry) {
    // known stays false, which lets a caller tell a passed-through name from a translated one.
    m.comfy = m.original;  // ComfyUI's own name, or one nobody here knows
    return m;
  }
  m.known = true;
  if (entry->comfy) {
    m.comfy = entry->comfy;
  } else {
    // comfy stays empty, so the missing counterpart is explicit and the original name is not
    // passed on as if it were usable.
    m.reason = entry->reason;
  }
  return m;
}

}  // namespace

MappedSampler mapSamplerNames(const std::optional<std::string>& sampler, const std::optional<std::string>& schedule) {
  MappedSampler out;
  std::optional<std::string> suffixSchedule;
  if (sampler && !text::isBlank(*sampler)) {
    const std::string original = text::trim(*sampler);
    const std::string key = keyOf(original);
    // The whole name is tried first; a suffix is considered only when that fails.
    const Entry* entry = find(kSamplers, key);
    if (!entry) {
      for (const std::string_view suffix : kSamplerSuffixes) {
        // The size test demands a non-empty base name and keeps the length subtraction below from
        // wrapping.
        if (key.size() <= suffix.size() || !key.ends_with(suffix)) continue;
        // "dpm++ 2m karras" has 15 characters; without the 7 of " karras" the base "dpm++ 2m" is
        // found and maps to dpmpp_2m. If the base is unknown, nothing is split and the full name
        // passes through.
        if (const Entry* base = find(kSamplers, std::string_view(key).substr(0, key.size() - suffix.size()))) {
          entry = base;
          suffixSchedule = std::string(suffix.substr(1));
          break;
        }
      }
    }
    // The original keeps its suffix even when the entry was found without it.
    out.sampler = fromEntry(original, entry);
  }
  // "Automatic" counts as not given, so a suffix on the sampler can still supply the scheduler. An
  // explicit schedule beats the suffix.
  const bool scheduleGiven = schedule && !text::isBlank(*schedule) && keyOf(*schedule) != "automatic";
  if (scheduleGiven) {
    const std::string original = text::trim(*schedule);
    out.scheduler = fromEntry(original, find(kSchedules, keyOf(original)));
  } else if (suffixSchedule) {
    MappedName m = fromEntry(*suffixSchedule, find(kSchedules, *suffixSchedule));
    // The dereference holds because suffixSchedule is set only where sampler has a value.
    m.original = text::trim(*sampler);  // the name it came from
    out.scheduler = std::move(m);
  }
  return out;
}

}  // namespace varnook::frontend
