/*
 * Builds the toast list and the two logs as new vectors and leaves the input untouched, so a
 * change takes effect only once the caller stores the returned list. Toasts run oldest first,
 * while both logs run newest first and lose entries from the tail once their limit is reached. Log
 * messages go through maskUrlCredentials before they are stored.
 */
#include "frontend/common/notices.h"

#include <algorithm>
#include <chrono>

#include "base/api_url.h"

namespace varnook::frontend {

const char* toastToneName(ToastTone tone) {
  switch (tone) {
    case ToastTone::Success: return "success";
    case ToastTone::Warning: return "warning";
    case ToastTone::Danger: return "danger";
  }
  return "success";
}

std::vector<ToastMessage> withToast(const std::vector<ToastMessage>& toasts, const std::string& message,
                                    ToastTone tone, std::int64_t nowMs) {
  std::vector<ToastMessage> next;
  std::int64_t lastId = 0;
  // lastId takes in the dropped toast too, so a repeated message gets a new id and removal by the
  // old id no longer finds it. With ids 1000 and 1001 and nowMs 1001, the new id is max(1001,
  // 1002) = 1002.
  for (const ToastMessage& t : toasts) {
    lastId = std::max(lastId, t.id);
    if (t.message != message) next.push_back(t);
  }
  // Ids key the removal timers, so two toasts in one millisecond must differ.
  next.push_back({std::max(nowMs, lastId + 1), message, tone});
  return next;
}

// An id that is no longer listed gives back an equal list, so a late removal changes nothing.
std::vector<ToastMessage> withoutToast(const std::vector<ToastMessage>& toasts, std::int64_t id) {
  std::vector<ToastMessage> next;
  for (const ToastMessage& t : toasts) {
    if (t.id != id) next.push_back(t);
  }
  return next;
}

std::vector<std::string> withDiagnosticLine(const std::vector<std::string>& log, const std::string& line) {
  std::vector<std::string> next;
  next.reserve(std::min(log.size() + 1, kDiagnosticLogLimit));
  // A URL typed with a user name and password must not show them in the log.
  next.push_back(maskUrlCredentials(line));
  // With 20 lines already stored, the new line and the first 19 stay and the oldest one falls off.
  for (const std::string& l : log) {
    if (next.size() >= kDiagnosticLogLimit) break;
    next.push_back(l);
  }
  return next;
}

const char* logToneName(LogTone tone) {
  switch (tone) {
    case LogTone::Info: return "info";
    case LogTone::Warning: return "warning";
    case LogTone::Error: return "error";
  }
  return "info";
}

Json toJson(const WorkflowLogEntry& e) {
  Json j{{"id", e.id}, {"tone", logToneName(e.tone)}, {"source", e.source}, {"message", e.message}};
  // The member is left out when there is no detail, rather than written as null.
  if (e.detail) j["detail"] = *e.detail;
  j["createdAt"] = e.createdAt;
  return j;
}

namespace {

std::string base36(double fraction, int digits) {
  static const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  double x = fraction;
  // Each turn moves the next base-36 digit in front of the point and then takes it off: 0.5 gives
  // 18, which is 'i', and after that only zeros. The clamp keeps the index inside the alphabet
  // when the fraction is 1.0, which would otherwise give 36.
  for (int i = 0; i < digits; ++i) {
    x *= 36;
    const int d = std::clamp(static_cast<int>(x), 0, 35);
    out.push_back(alphabet[d]);
    x -= d;
  }
  return out;
}

}  // namespace

std::vector<WorkflowLogEntry> withWorkflowLogEntry(const std::vector<WorkflowLogEntry>& log, WorkflowLogEntry entry,
                                                   const Clock& clock, Random& random) {
  if (!log.empty()) {
    const WorkflowLogEntry& newest = log.front();
    // Only the newest entry is compared, and detail does not count, so a repeat with another
    // detail is dropped too. The same entry is added again once a different one lies between.
    if (newest.tone == entry.tone && newest.source == entry.source && newest.message == entry.message) return log;
  }
  // One clock reading serves both id and createdAt, so the two name the same moment. The random
  // suffix tells apart entries made in the same millisecond.
  const auto now = clock.now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  entry.id = std::to_string(ms) + "-" + base36(random.nextDouble(), 8);
  entry.message = maskUrlCredentials(entry.message);
  if (entry.detail) entry.detail = maskUrlCredentials(*entry.detail);
  entry.createdAt = isoUtcMillis(now);
  std::vector<WorkflowLogEntry> next;
  next.reserve(std::min(log.size() + 1, kWorkflowLogLimit));
  next.push_back(std::move(entry));
  for (const WorkflowLogEntry& e : log) {
    if (next.size() >= kWorkflowLogLimit) break;
    next.push_back(e);
  }
  return next;
}

}  // namespace varnook::frontend
