#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

// ---- Toasts -------------------------------------------------------------

enum class ToastTone { Success, Warning, Danger };
const char* toastToneName(ToastTone tone);

struct ToastMessage {
  std::int64_t id = 0;  // creation time in milliseconds
  std::string message;
  ToastTone tone = ToastTone::Success;
  bool operator==(const ToastMessage&) const = default;
};

inline constexpr int kToastLifetimeMs = 3000;

// The toast list after showing `message`: an older toast with the same
// message goes, the new one is appended (oldest first). Ids stay unique even
// when two toasts are made in the same millisecond.
std::vector<ToastMessage> withToast(const std::vector<ToastMessage>& toasts, const std::string& message,
                                    ToastTone tone, std::int64_t nowMs);
std::vector<ToastMessage> withoutToast(const std::vector<ToastMessage>& toasts, std::int64_t id);

// ---- Logs ---------------------------------------------------------------

inline constexpr std::size_t kDiagnosticLogLimit = 20;
inline constexpr std::size_t kWorkflowLogLimit = 60;

std::vector<std::string> withDiagnosticLine(const std::vector<std::string>& log, const std::string& line);

enum class LogTone { Info, Warning, Error };
const char* logToneName(LogTone tone);

struct WorkflowLogEntry {
  std::string id;  // milliseconds, "-", random base-36 text
  LogTone tone = LogTone::Info;
  std::string source;
  std::string message;
  std::optional<std::string> detail;
  std::string createdAt;  // ISO 8601 UTC with milliseconds
  bool operator==(const WorkflowLogEntry&) const = default;
};

Json toJson(const WorkflowLogEntry& entry);

// Fills in id and createdAt and puts the entry first, keeping 60. An entry
// whose tone, source and message repeat the newest one is dropped.
std::vector<WorkflowLogEntry> withWorkflowLogEntry(const std::vector<WorkflowLogEntry>& log, WorkflowLogEntry entry,
                                                   const Clock& clock, Random& random);

}  // namespace varnook::frontend
