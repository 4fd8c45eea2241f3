/*
 * Checks how a root folder and an optional custom_nodes path, both given as text, become two
 * resolved paths, with the second kept below the first. isWithin compares paths by their
 * components, while resolve_comfy_paths also looks at the disk, follows links and reports a
 * problem with its message. The fixture offers a root with a custom_nodes folder and a second
 * folder outside it.
 */
#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "core/vision_installer/comfy_paths.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(IsWithin, comparesWholeComponents) {
  // /ab starts with the letters of /a but is not below it. Equal paths count as within, and a
  // slash at the end of the outer path changes nothing.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a", "/a", true},     {"/a", "/a/b/c", true}, {"/a", "/ab", false},
      {"/a/b", "/a", false},  {"/a/", "/a/b", true},  {"/", "/x", true},
  };
  for (const auto& [outer, inner, within] : cases) EXPECT_EQ(isWithin(outer, inner), within) << outer << " " << inner;
}

class ResolveComfyPaths : public ::testing::Test {
 protected:
  ResolveComfyPaths() { fs::create_directories(root / "custom_nodes"); }
  std::string at(const std::string& relative) const { return io::pathToUtf8(root / relative); }
  // The temporary folder may itself be reached through a link, so expected values use the
  // canonical form.
  fs::path canonicalRoot() const { return fs::canonical(root.path()); }
  TempDir root;
  TempDir other;
};

TEST_F(ResolveComfyPaths, usesTheCanonicalRootAndItsCustomNodesFolder) {
  // The root is trimmed and the link followed to the real folder. A blank custom path selects
  // custom_nodes below it.
  fs::create_symlink(root.path(), other / "link");
  const ComfyPaths paths = resolve_comfy_paths("  " + io::pathToUtf8(other / "link") + " ", " ");
  ASSERT_TRUE(paths.ok()) << paths.message;
  EXPECT_EQ(*paths.root, canonicalRoot());
  EXPECT_EQ(*paths.customNodes, canonicalRoot() / "custom_nodes");
}

TEST_F(ResolveComfyPaths, acceptsFoldersBelowTheRootEvenWhenMissing) {
  const std::string rootText = io::pathToUtf8(root.path());
  // An absolute path comes back as it was given, down to its final slash. The last component need
  // not exist as long as its parent can be resolved.
  const std::pair<std::string, fs::path> cases[] = {
      {at("custom_nodes"), root / "custom_nodes"},
      {at("custom_nodes/"), root / "custom_nodes/"},
      {at("not_yet"), root / "not_yet"},
      {"nodes", canonicalRoot() / "nodes"},  // relative: below the root, not the working folder
  };
  for (const auto& [custom, expected] : cases) {
    const ComfyPaths paths = resolve_comfy_paths(rootText, custom);
    ASSERT_TRUE(paths.ok()) << custom << ": " << paths.message;
    EXPECT_EQ(*paths.customNodes, expected) << custom;
  }
}

TEST_F(ResolveComfyPaths, refusesEveryWayOut) {
  fs::create_directories(root / "sub");
  // By its text this link lies below the root, but it leads outside, so comparing the text alone
  // would accept it.
  fs::create_symlink(other.path(), root / "escape");
  const std::string rootText = io::pathToUtf8(root.path());
  // The root itself is refused too, whether written out or reached through sub/.. or a dot,
  // although isWithin counts equal paths as within.
  for (const std::string& custom : {io::pathToUtf8(other / "custom_nodes"), rootText, at("custom_nodes/../.."),
                                    at("custom_nodes/../../x"), at("sub/.."), at("."), at("escape"),
                                    at("escape/custom_nodes"), std::string("..")}) {
    const ComfyPaths paths = resolve_comfy_paths(rootText, custom);
    EXPECT_EQ(paths.problem, ComfyPathProblem::OutsideRoot) << custom << ": " << paths.message;
    EXPECT_EQ(paths.message, "custom_nodesパスがComfyUI root配下ではありません。") << custom;
  }
}

TEST_F(ResolveComfyPaths, reportsEachProblem) {
  const std::string file = io::pathToUtf8(root.write("file", ""));
  struct Case {
    std::string root, custom;
    ComfyPathProblem problem;
    std::string message;
  };
  // A file given as root gets the same answer as a missing folder. In the last case no/such does
  // not exist, so the parent cannot be resolved and the system's ENOENT text ends the message.
  const Case cases[] = {
      {" \u3000", "", ComfyPathProblem::BlankRoot, "ComfyUI root未検出です。ComfyUIパス設定を確認してください。"},
      {at("missing"), "", ComfyPathProblem::RootNotFolder, "ComfyUI rootが存在しません。ComfyUIパス設定を確認してください。"},
      {file, "", ComfyPathProblem::RootNotFolder, "ComfyUI rootが存在しません。ComfyUIパス設定を確認してください。"},
      {io::pathToUtf8(root.path()), at("no/such/custom_nodes"), ComfyPathProblem::ParentUnresolvable,
       "custom_nodes親フォルダのpath解決に失敗しました: " + io::describeErrno(ENOENT)},
  };
  for (const Case& c : cases) {
    const ComfyPaths paths = resolve_comfy_paths(c.root, c.custom);
    EXPECT_EQ(paths.problem, c.problem) << c.root;
    EXPECT_EQ(paths.message, c.message) << c.root;
  }
}

}  // namespace
}  // namespace varnook::core
