#pragma once

// Why a request to ComfyUI failed, read from the core's error text (the
// gateway passes libcurl's words on, and answers that are not 2xx as
// "HTTP {status}: {body}"), and what to tell the user about it in Japanese.

#include <string>
#include <string_view>

namespace varnook::frontend {

enum class ConnectionFailureCause {
  Unknown,       // nothing recognisable in the text
  Refused,       // nothing listens at that host and port
  TimedOut,      // no answer in time
  HostNotFound,  // the host name does not resolve
  Unreachable,   // no route to the host
  Dropped,       // the connection broke (reset, closed without an answer)
  Tls,           // https to a server that does not speak it
  HttpStatus,    // the server answered, with a status that is not 2xx
};

struct ConnectionFailure {
  ConnectionFailureCause cause = ConnectionFailureCause::Unknown;
  int httpStatus = 0;  // HttpStatus only
};

ConnectionFailure connectionFailureOf(std::string_view coreError);

// Whether the failure shows that ComfyUI cannot be reached at that address
// (refused, timed out, host not found or unreachable, connection dropped):
// the last connection test no longer holds.
bool showsServerUnreachable(std::string_view coreError);

// One or two sentences: the cause (with the host and port, or the extra path
// of the URL) and what to do. `apiUrl` is the normalised URL the request
// went to, `endpoint` what was asked for ("/system_stats"). For an unknown
// cause, the core's own text (cut short) is the cause.
std::string connectionFailureAdvice(std::string_view coreError, std::string_view apiUrl, std::string_view endpoint);

// The advice for an answer that is not JSON: something else listens there.
std::string notComfyAdvice(std::string_view apiUrl);

}  // namespace varnook::frontend
