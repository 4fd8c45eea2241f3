/*
 * Checks how the list of servers is read from the configuration, written back and guarded against
 * bad additions. serverKey decides when two addresses mean one server, and both reading the list
 * and adding to it have to respect that. The API URL of the document always counts as a server and
 * comes first in the expected lists. Most checks pass through normalizeConfig, so they also show
 * that the list survives normalisation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/config/app_config.h"
#include "frontend/servers/server_list.h"

namespace varnook::frontend {
namespace {

// Reduces a list to its addresses, so that order and membership can be compared without the other
// fields.
std::vector<std::string> urlsOf(const std::vector<ServerEntry>& servers) {
  std::vector<std::string> urls;
  for (const ServerEntry& s : servers) urls.push_back(s.url);
  return urls;
}

TEST(ServerKey, spellingsOfOneServerMeetAndOthersDoNot) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8188", "http://127.0.0.1:8188/", true},
      {"http://127.0.0.1:8188", " HTTP://127.0.0.1:8188// ", true},
      {"http://GPU-Box.lan:8188", "http://gpu-box.lan:8188", true},
      {"http://gpu-box.lan", "http://gpu-box.lan:80", true},
      {"https://gpu-box.lan", "https://GPU-BOX.lan:443/", true},
      {"http://gpu-box.lan/comfy/", "http://GPU-BOX.LAN:80/comfy", true},
      // Different ports, schemes and path prefixes are different servers.
      {"http://127.0.0.1:8188", "http://127.0.0.1:8189", false},
      {"http://gpu-box.lan", "https://gpu-box.lan", false},
      {"http://gpu-box.lan:443", "https://gpu-box.lan", false},
      {"http://farm.lan/a", "http://farm.lan/b", false},
      {"http://farm.lan/Comfy", "http://farm.lan/comfy", false},
      // The user name keeps its case; the host after it does not.
      {"http://Ann@HOST:8188", "http://Ann@host:8188", true},
      {"http://Ann@host:8188", "http://ann@host:8188", false},
  };
  for (const Case& c : cases) {
    // Compares the two keys with each other and not with a fixed text, so the form of a key may
    // change as long as the same spellings meet.
    EXPECT_EQ(serverKey(c.a) == serverKey(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(ServerList, aDocumentWithoutTheListIsOneServer) {
  const AppConfig config = normalizeConfig(Json::parse(R"({"comfyui_api_url": "http://10.0.0.2:8188/"})"));
  const std::vector<ServerEntry> servers = serverListFromConfig(config);
  ASSERT_EQ(servers.size(), 1u);
  // The trailing slash is gone, and the missing fields take their defaults: no name, enabled, one
  // job at a time.
  EXPECT_EQ(servers[0], (ServerEntry{"http://10.0.0.2:8188", "", true, 1}));
  // Storing that one server back leaves the document as it was.
  EXPECT_EQ(withServerList(config, servers).dump(), normalizeConfig(config).dump());
  EXPECT_EQ(serverListFromConfig(defaultConfig()).at(0).url, kDefaultApiUrl);
}

TEST(ServerList, readsTheListSkippingBrokenEntriesAndRepeats) {
  const AppConfig config = normalizeConfig(Json::parse(R"({
    "comfyui_api_url": "http://127.0.0.1:8188",
    "comfyui_servers": [
      {"url": "http://gpu2.lan:8188/", "name": "2枚目", "enabled": false, "max_in_flight": 2},
      "not an entry",
      {"url": "ftp://gpu3.lan"},
      {"name": "no url"},
      {"url": "HTTP://127.0.0.1:8188/"},
      {"url": "http://GPU2.lan:8188"},
      {"url": "http://gpu4.lan", "enabled": "yes", "max_in_flight": 1000}
    ]})"));
  const std::vector<ServerEntry> servers = serverListFromConfig(config);
  // The API URL leads although the document lists it fifth. Of the seven entries three are broken
  // and two repeat a server under another spelling, which leaves gpu2 and gpu4.
  ASSERT_EQ(urlsOf(servers), (std::vector<std::string>{"http://127.0.0.1:8188", "http://gpu2.lan:8188", "http://gpu4.lan"}));
  EXPECT_EQ(servers[1], (ServerEntry{"http://gpu2.lan:8188", "2枚目", false, 2}));
  // A long name is cut on a character boundary.
  Json longName = config;
  std::string name;
  for (int i = 0; i < 300; ++i) name += "長";
  // Element 0 of the stored list is gpu2, which is read back at index 1 because the API URL takes
  // index 0.
  longName[kServerListMember][0]["name"] = name;
  const std::string cut = serverListFromConfig(longName).at(1).name;
  // 300 characters are cut to 100, counted in characters: each takes 3 bytes in UTF-8, so 300
  // bytes remain.
  EXPECT_EQ(cut.size(), 100u * std::string("長").size());
  // dump() throws on broken UTF-8, so this would fail if the cut had split a character.
  EXPECT_NO_THROW((void)Json(cut).dump());
  // Wrong types read as defaults; the limit is bounded.
  EXPECT_TRUE(servers[2].enabled);
  EXPECT_EQ(servers[2].maxInFlight, kMaxInFlightPerServer);
}

TEST(ServerList, isBoundedAndSurvivesNormalisationAndARoundTrip) {
  Json list = Json::array();
  for (int i = 0; i < 40; ++i) list.push_back(Json{{"url", "http://gpu" + std::to_string(i) + ".lan:8188"}});
  Json stored = Json::parse(R"({"comfyui_api_url": "http://127.0.0.1:8188", "other_member": 1})");
  stored[kServerListMember] = list;
  const AppConfig config = normalizeConfig(stored);
  const std::vector<ServerEntry> servers = serverListFromConfig(config);
  // The API URL and 40 others make 41 candidates, so the surplus at the end is dropped.
  ASSERT_EQ(servers.size(), kMaxServers);

  std::vector<ServerEntry> edited = servers;
  // Index 3 is gpu2, because the API URL and gpu0 and gpu1 come before it.
  edited[3].name = "LAN の PC";
  edited[3].enabled = false;
  edited.push_back(ServerEntry{"http://gpu3.lan:8188/", "again", true, 1});  // a repeat: dropped
  const AppConfig saved = normalizeConfig(withServerList(config, edited));
  std::vector<ServerEntry> expected = servers;
  // The edit is the one difference expected after saving and reading again. The appended repeat
  // must neither appear nor overwrite the name of the gpu3 entry.
  expected[3] = edited[3];
  EXPECT_EQ(serverListFromConfig(saved), expected);
  // Members that the server list knows nothing about must survive a save.
  EXPECT_EQ(saved["other_member"], 1);
  EXPECT_EQ(saved["comfyui_api_url"], "http://127.0.0.1:8188");
}

TEST(ServerList, addRefusalNamesTheReason) {
  const std::vector<ServerEntry> servers{{"http://127.0.0.1:8188", "", true, 1}, {"http://gpu2.lan:8188", "", true, 1}};
  // An empty text means that the address may be added; otherwise the text is the reason shown.
  EXPECT_EQ(serverAddRefusal(servers, "http://gpu3.lan:8188"), "");
  EXPECT_NE(serverAddRefusal(servers, "http://GPU2.lan:8188/").find("すでに登録"), std::string::npos);
  EXPECT_NE(serverAddRefusal(servers, "gpu3.lan:8188").find("http://"), std::string::npos);
  std::vector<ServerEntry> full;
  for (std::size_t i = 0; i < kMaxServers; ++i) full.push_back({"http://gpu" + std::to_string(i) + ".lan", "", true, 1});
  // The address is new and well formed, so the full list is the one ground for refusal, and the
  // message must state the limit.
  EXPECT_NE(serverAddRefusal(full, "http://other.lan").find("16"), std::string::npos);
}

}  // namespace
}  // namespace varnook::frontend
