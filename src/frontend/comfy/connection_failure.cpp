/*
 * Sorts the core's error text into a cause by looking for known phrases, then turns that cause
 * into Japanese advice. connectionFailureOf does the sorting for both showsServerUnreachable and
 * connectionFailureAdvice, so a phrase added there changes what both of them say. The advice also
 * takes the API URL apart, to name the host and port or an extra path. Nothing is kept between
 * calls, and text that fits no phrase ends as Unknown instead of an error.
 */
#include "frontend/comfy/connection_failure.h"

#include <QUrl>
#include <initializer_list>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// Enough of the core's text to name a cause we do not recognise.
constexpr std::size_t kUnknownDetailLimit = 200;

// Compares case-sensitively: the caller passes text already in lower case, and the needles have to
// be written in lower case too.
bool containsAny(const std::string& haystack, std::initializer_list<const char*> needles) {
  for (const char* needle : needles) {
    if (haystack.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The gateway's "HTTP {status}: …", possibly after a prefix of ours.
int httpStatusIn(std::string_view text) {
  // Goes on to the next "HTTP " when one is not followed by a status, so "HTTP error: HTTP 502: x"
  // still gives 502.
  for (std::size_t at = text.find("HTTP "); at != std::string_view::npos; at = text.find("HTTP ", at + 1)) {
    std::size_t i = at + 5;
    int status = 0;
    int digits = 0;
    while (i < text.size() && digits < 3 && text[i] >= '0' && text[i] <= '9') {
      status = status * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    // The character after the third digit has to end the number: "HTTP 404: x" gives 404, while
    // "HTTP 4041" and "HTTP 40" do not count.
    if (digits == 3 && (i == text.size() || text[i] == ':' || text[i] == ' ')) return status;
  }
  // 0 stands for "no status found"; connectionFailureOf tests for it.
  return 0;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;  // without the trailing slash; empty for none
};

UrlParts partsOf(std::string_view apiUrl) {
  const QUrl url(text::toQString(apiUrl));
  UrlParts parts;
  parts.scheme = text::fromQString(url.scheme());
  parts.host = text::fromQString(url.host());
  // The scheme's default port is used when the URL names none, so the advice can show a port in
  // either case.
  parts.port = url.port(parts.scheme == "https" ? 443 : 80);
  std::string path = text::fromQString(url.path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  parts.path = path;
  return parts;
}

std::string hostPort(const UrlParts& p) { return p.host + ":" + std::to_string(p.port); }

std::string baseOf(const UrlParts& p) { return p.scheme + "://" + hostPort(p); }

}  // namespace

ConnectionFailure connectionFailureOf(std::string_view coreError) {
  ConnectionFailure failure;
  // The status goes before the phrases because the answer's body follows it and may hold one of
  // them: "HTTP 504: upstream timed out" is a status 504, not a time-out.
  if (const int status = httpStatusIn(coreError); status != 0) {
    failure.cause = ConnectionFailureCause::HttpStatus;
    failure.httpStatus = status;
    return failure;
  }
  const std::string lower = text::toLower(coreError);
  // Order matters: libcurl's "Failed to connect to … : Connection timed out"
  // is a time-out, its "…: Connection refused" a refusal.
  if (containsAny(lower, {"could not resolve host", "couldn't resolve host", "resolve host name"})) {
    failure.cause = ConnectionFailureCause::HostNotFound;
  } else if (containsAny(lower, {"timed out", "timeout was reached"})) {
    // Has to stay ahead of the Refused branch, whose "failed to connect to" also matches libcurl's
    // time-out text.
    failure.cause = ConnectionFailureCause::TimedOut;
  } else if (containsAny(lower, {"no route to host", "network is unreachable", "host is unreachable"})) {
    failure.cause = ConnectionFailureCause::Unreachable;
  } else if (containsAny(lower, {"connection refused", "couldn't connect to server", "could not connect to server",
                                 "failed to connect to"})) {
    failure.cause = ConnectionFailureCause::Refused;
  } else if (containsAny(lower, {"connection reset", "server returned nothing", "empty reply", "recv failure",
                                 "failure when receiving data", "failed sending data", "send failure",
                                 "broken pipe", "connection was closed", "connection closed", "transfer closed",
                                 "partial file"})) {
    failure.cause = ConnectionFailureCause::Dropped;
  } else if (containsAny(lower, {"ssl", "tls"})) {
    // Such short needles turn up inside texts about other causes, so they are tried last:
    // "SSL_read: Connection reset by peer" has already been taken as Dropped.
    failure.cause = ConnectionFailureCause::Tls;
  }
  // With no phrase matched, the cause is still the Unknown it was constructed with.
  return failure;
}

bool showsServerUnreachable(std::string_view coreError) {
  // Names each cause and has no default, so a compiler that warns about unhandled enumerators
  // points here when a cause is added.
  switch (connectionFailureOf(coreError).cause) {
    case ConnectionFailureCause::Refused:
    case ConnectionFailureCause::TimedOut:
    case ConnectionFailureCause::HostNotFound:
    case ConnectionFailureCause::Unreachable:
    case ConnectionFailureCause::Dropped:
      return true;
    case ConnectionFailureCause::Unknown:
    case ConnectionFailureCause::Tls:
    case ConnectionFailureCause::HttpStatus:
      break;
  }
  return false;
}

// The status cases build their text from the number, the endpoint and the URL; the body that came
// with the status is not shown. Unknown is the one cause that quotes the core's text, after the
// switch.
std::string connectionFailureAdvice(std::string_view coreError, std::string_view apiUrl, std::string_view endpoint) {
  const ConnectionFailure failure = connectionFailureOf(coreError);
  const UrlParts url = partsOf(apiUrl);
  const std::string where = hostPort(url);
  switch (failure.cause) {
    case ConnectionFailureCause::Refused:
      return "接続を拒否されました（" + where +
             " で待ち受けているサーバーがありません）。ComfyUIが起動しているか、API URLのポート番号がComfyUIの起動ログに出るポートと同じか確認してください。";
    case ConnectionFailureCause::TimedOut:
      return where + " から時間内に応答がありません（タイムアウト）。ホスト名とポート、ファイアウォールを確認し、ComfyUIが応答できる状態か確認してください。";
    case ConnectionFailureCause::HostNotFound:
      return "ホスト名「" + url.host +
             "」が見つかりません。API URLのホスト名を確認してください（ComfyUIが同じPCで動いているなら 127.0.0.1）。";
    case ConnectionFailureCause::Unreachable:
      return url.host + " に到達できません。ネットワークの接続とAPI URLのホスト名を確認してください。";
    case ConnectionFailureCause::Dropped:
      return "接続が途中で切断されました。ComfyUIが停止または再起動した可能性があります。ComfyUIの状態を確認してから接続テストをやり直してください。";
    case ConnectionFailureCause::Tls:
      return "https で接続できませんでした。ComfyUIは通常 http:// で動作します。API URLを http:// で始めてください。";
    case ConnectionFailureCause::HttpStatus: {
      const std::string status = "HTTP " + std::to_string(failure.httpStatus);
      if (failure.httpStatus == 404) {
        if (!url.path.empty()) {
          return status + ": " + std::string(endpoint) + " が見つかりません。API URLに余分なパス「" + url.path +
                 "」が付いています。「" + baseOf(url) + "」のようにホストとポートだけを入力してください。";
        }
        return status + ": " + std::string(endpoint) + " が見つかりません。" + where +
               " で動いているのはComfyUIではない可能性があります。ポート番号を確認してください。";
      }
      if (failure.httpStatus == 401 || failure.httpStatus == 403) {
        return status + ": " + where +
               " がリクエストを拒否しました。認証付きのプロキシやComfyUIのアクセス制限（Origin制限）の設定を確認してください。";
      }
      return status + ": " + where + " がエラーを返しました。ComfyUIのコンソールにエラーが出ていないか確認してください。";
    }
    case ConnectionFailureCause::Unknown:
      break;
  }
  // Trimmed before the test for empty, so text of nothing but white space is treated as no
  // reported cause.
  const std::string detail = text::trim(std::string(coreError));
  if (detail.empty()) return "原因は報告されませんでした。ComfyUIの起動状態とAPI URLを確認してください。";
  return "原因: " + text::firstCodePoints(detail, kUnknownDetailLimit) + "。ComfyUIの起動状態とAPI URLを確認してください。";
}

std::string notComfyAdvice(std::string_view apiUrl) {
  return "応答がJSONではありません。" + hostPort(partsOf(apiUrl)) +
         " で動いているのはComfyUIではない可能性があります。API URLのポート番号を確認してください。";
}

}  // namespace varnook::frontend
