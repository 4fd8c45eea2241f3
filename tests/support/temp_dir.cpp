/*
 * Creates and removes the tests' temporary folders, sets and restores environment variables, and
 * locates the shared test material. Both classes do their work in the constructor and undo it in
 * the destructor, so the lifetime of the object bounds the change. The folder functions work
 * relative to the path chosen at construction.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace varnook::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The random number separates test processes running at once, the counter the folders within one
  // process.
  path_ = fs::temp_directory_path() /
          ("varnook-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's rights, which would stop the removal. Errors land in ec
  // because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& contents) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
  // On Windows an empty value removes the variable.
  _putenv_s(name_.c_str(), had_ ? old_.c_str() : "");
#else
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
#endif
}

fs::path sharedDir() {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::path(VARNOOK_SHARED_DIR), ec);
  return ec ? fs::path(VARNOOK_SHARED_DIR) : p;
}

bool haveSharedDir() {
  std::error_code ec;
  return fs::is_directory(sharedDir(), ec);
}

}  // namespace varnook::testing
