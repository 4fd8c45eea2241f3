/*
 * Finds the per-user roaming data folder behind one interface with two implementations: one asks
 * the system on each call, the other repeats an answer fixed at construction. Both classes are
 * local to this file, so callers get them through the factory functions as shared pointers to the
 * interface.
 */
#include "core/platform/app_data_folder.h"

#include <cstdlib>

#ifdef _WIN32
// <shlobj.h> declares SHGetKnownFolderPath and brings in the known-folder IDs.
#include <windows.h>
#include <shlobj.h>
#endif

namespace varnook::core::platform {

namespace {

class SystemAppDataLocator final : public AppDataLocator {
 public:
  Result<std::filesystem::path> roamingAppDataFolder() const override {
#ifdef _WIN32
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    if (FAILED(hr)) {
      if (raw) CoTaskMemFree(raw);
      // The code is printed as a signed decimal: 0x80004005 reads -2147467259.
      return Result<std::filesystem::path>::failure("SHGetKnownFolderPath failed (HRESULT " +
                                                    std::to_string(static_cast<long>(hr)) + ")");
    }
    // The path copies the text, so the shell's buffer can be freed right after; the failure branch
    // frees it separately.
    std::filesystem::path folder(raw);
    CoTaskMemFree(raw);
    return folder;
#else
    // A relative XDG_CONFIG_HOME is ignored like an unset or empty one, and HOME decides instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
      return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
      return std::filesystem::path(home) / ".config";
    }
    return Result<std::filesystem::path>::failure("neither XDG_CONFIG_HOME nor HOME is set");
#endif
  }
};

class FixedAppDataLocator final : public AppDataLocator {
 public:
  explicit FixedAppDataLocator(Result<std::filesystem::path> answer) : answer_(std::move(answer)) {}
  Result<std::filesystem::path> roamingAppDataFolder() const override { return answer_; }

 private:
  Result<std::filesystem::path> answer_;
};

}  // namespace

std::shared_ptr<AppDataLocator> systemAppDataLocator() { return std::make_shared<SystemAppDataLocator>(); }

std::shared_ptr<AppDataLocator> fixedAppDataLocator(Result<std::filesystem::path> answer) {
  return std::make_shared<FixedAppDataLocator>(std::move(answer));
}

}  // namespace varnook::core::platform
