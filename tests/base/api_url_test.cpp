#include <gtest/gtest.h>

#include "base/api_url.h"

namespace varnook {
namespace {

// The front end and the core both call through these two, so one table
// covers the address every request is built from.
TEST(ApiUrl, trimsDropsTrailingSlashesAndAcceptsOnlyHttpSchemes) {
  struct Case {
    const char* typed;
    const char* normalized;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8188", "http://127.0.0.1:8188", true},
      {"  https://host:8188///  ", "https://host:8188", true},
      {"\u3000http://host/\u3000", "http://host", true},  // ideographic spaces are white space too
      {"http://host/comfy/", "http://host/comfy", true},
      {"HTTP://host", "http://host", true},  // schemes are case-insensitive
      {" Https://Host:8188/Path/ ", "https://Host:8188/Path", true},  // only the scheme changes
      {"HTTPS:/host", "HTTPS:/host", false},
      {"HTTPX://host", "HTTPX://host", false},
      {"ftp://host/", "ftp://host", false},
      {"host:8188", "host:8188", false},
      {"http:/", "http:", false},  // the slashes are gone before the test
      {" / ", "", false},
  };
  for (const Case& c : cases) {
    const std::string normalized = normalizeApiUrl(c.typed);
    EXPECT_EQ(normalized, c.normalized) << c.typed;
    EXPECT_EQ(isAcceptedApiUrl(normalized), c.accepted) << c.typed;
  }
}

TEST(ApiUrl, credentialsInUrlsAreMaskedForTheLog) {
  struct Case {
    const char* line;
    const char* masked;
  };
  const Case cases[] = {
      {"http://user:secret@127.0.0.1:8188/prompt", "http://***@127.0.0.1:8188/prompt"},
      {"progress socket unavailable: ws://me:p%40ss@host/ws?clientId=x", "progress socket unavailable: ws://***@host/ws?clientId=x"},
      {"a:b@c http://u:p@h and https://x@y/z", "a:b@c http://***@h and https://***@y/z"},
      {"https://h/path@not-a-user", "https://h/path@not-a-user"},
      {"http://127.0.0.1:8188", "http://127.0.0.1:8188"},
      {"no url here: user:pass@host", "no url here: user:pass@host"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskUrlCredentials(c.line), c.masked) << c.line;
}

}  // namespace
}  // namespace varnook
