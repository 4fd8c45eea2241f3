/*
 * Turns the connection record and the scan record into the finished texts of the settings panel,
 * and normalises the API address. The functions keep no state and touch no widget: JSON or a
 * string goes in, text comes out. Absent values become placeholders such as "--" or a zero count,
 * so callers need no checks of their own.
 */
#include "frontend/shell/settings_view_model.h"

#include <QDateTime>
#include <QUrl>

#include "base/rounding.h"
#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/generation/generation_run.h"

namespace varnook::frontend {

namespace {

// A zero count reads as "--" in the candidate lines.
std::string countOrDashes(std::size_t n) { return n == 0 ? std::string("--") : std::to_string(n); }

// A value that is not an array counts as 0, so a record without the key still gives a line.
std::size_t listSize(const Json& object, const char* key) {
  const Json& list = jsonMember(object, key);
  return list.is_array() ? list.size() : 0;
}

// The separator is added only once there is some text, so {"a", "b"} gives "a, b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

// A response time of 42 with no check time gives "応答時間: 42 ms / 最終確認: 未実行"; a time that is missing
// or not finite gives "--".
std::string connectionTimingLine(const Json& connection) {
  const std::optional<double> ms = jsonFiniteNumber(jsonMember(connection, "last_response_ms"));
  const std::string checked = jsonText(connection, "last_checked_at");
  return "応答時間: " + (ms ? std::to_string(static_cast<long long>(roundHalfUp(*ms))) : std::string("--")) +
         " ms / 最終確認: " + (checked.empty() ? std::string("未実行") : localDateTimeText(checked));
}

NodeValidationTexts nodeValidationTexts(const Json& connection) {
  const ConnectionStatus s = connectionStatusFromJson(connection);
  NodeValidationTexts t;
  // The same counts as the connection message.
  const NodeCounts counts = nodeCountsOf(s);
  // Zeros are printed as 0 here, unlike in the candidate lines. With 5 required, 2 missing and no
  // optional nodes the line reads "利用可能: 5 / 不足: 2", without the bracketed part.
  t.lines.push_back("利用可能: " + std::to_string(counts.required) + " / 不足: " + std::to_string(counts.missing) +
                    (counts.optional > 0 ? " (任意ノード: " + std::to_string(counts.optional) + ")" : std::string()));
  t.lines.push_back("KSampler候補: Sampler " + countOrDashes(s.sampler_options.size()) + " / Scheduler " +
                    countOrDashes(s.scheduler_options.size()));
  t.lines.push_back("モデル候補: Checkpoint " + countOrDashes(s.checkpoint_options.size()) + " / VAE " +
                    countOrDashes(s.vae_options.size()) + " / LoRA " + countOrDashes(s.lora_options.size()));
  // Qwen VAE counts the same list as VAE in the line above, so the two numbers agree.
  t.lines.push_back("Anima候補: UNET " + countOrDashes(s.diffusion_model_options.size()) + " / CLIP " +
                    countOrDashes(s.text_encoder_options.size()) + " / Qwen VAE " +
                    countOrDashes(s.vae_options.size()));
  if (!s.error_type.empty()) t.errorType = "エラー種別: " + s.error_type;
  t.missingNodes = joined(s.missing_nodes, ", ");
  return t;
}

std::string recommendedApiUrl(const std::string& apiUrl) {
  const QUrl url(text::toQString(text::trim(apiUrl)), QUrl::StrictMode);
  const QString scheme = url.scheme();
  // This also covers empty or half-typed input, so the parts read below come from a valid address
  // with a host.
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return kRecommendedApiUrl;
  QString host = url.host();
  if (host.compare("localhost", Qt::CaseInsensitive) == 0) host = "127.0.0.1";
  // QUrl returns an IPv6 host without its brackets, and without them the port could not be told
  // from the address.
  if (host.contains(':')) host = "[" + host + "]";  // IPv6
  const QString port = url.port() >= 0 ? ":" + QString::number(url.port()) : QString();
  return text::fromQString(scheme + "://" + host + port + "/");
}

// An exact comparison after trimming: an address that lacks only the trailing slash is not yet the
// recommended one.
bool isRecommendedApiUrl(const std::string& apiUrl) { return text::trim(apiUrl) == recommendedApiUrl(apiUrl); }

std::string charsText(std::size_t count) { return groupedNumber(static_cast<std::int64_t>(count)) + " chars"; }

std::vector<std::string> scanCountLines(const Json& lastScan) {
  return {"Checkpoint: " + std::to_string(listSize(lastScan, "checkpoints")) + " 件",
          "LoRA: " + std::to_string(listSize(lastScan, "loras")) + " 件",
          "VAE: " + std::to_string(listSize(lastScan, "vaes")) + " 件"};
}

}  // namespace varnook::frontend
