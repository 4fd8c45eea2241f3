// The Windows platform code that needs no Qt, run for real: scripts/check-windows
// cross-compiles this program with MinGW-w64 and runs it under wine when wine
// is installed. Usage: platform_check.exe 画像フォルダ/日本語.json
#ifndef _WIN32
#error "platform_check is a Windows program"
#endif

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io/file_io.h"
#include "base/io/random_access_file.h"
#include "core/platform/app_data_folder.h"
#include "core/platform/command_line.h"
#include "core/platform/shell_open.h"

namespace {

namespace fs = std::filesystem;
using namespace varnook;

// Both counters are changed only in check() and read at the end of main, where failed decides the
// exit code.
int passed = 0;
int failed = 0;

// Records a result and returns nothing, so a failure doesn't stop the run. Callers must guard for
// themselves any later step that needs the checked value.
void check(bool ok, const char* what, const std::string& detail = {}) {
  if (ok) {
    ++passed;
    std::printf("ok    %s\n", what);
  } else {
    ++failed;
    std::printf("FAIL  %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  }
}

// The argument the script passes, in UTF-8.
const char* const kJapaneseArgument = "画像フォルダ/日本語.json";
const wchar_t* const kJapaneseFileName = L"生成画像_テスト.png";

void checkArguments(int argc, char* argv[]) {
  const std::vector<std::string> args = core::platform::utf8Arguments(argc, argv);
  check(args.size() == 1 && args[0] == kJapaneseArgument, "a Japanese argument arrives as UTF-8",
        args.empty() ? "no argument" : args[0]);
}

// Returns early without a folder, because the checks below dereference the result.
void checkAppDataFolder() {
  const auto folder = core::platform::systemAppDataLocator()->roamingAppDataFolder();
  check(folder.ok(), "the roaming application data folder is found", folder.ok() ? "" : folder.error());
  if (!folder) return;
  std::error_code ec;
  check(folder->is_absolute() && fs::is_directory(*folder, ec), "it is an existing absolute folder",
        io::pathToUtf8(*folder));
  if (const wchar_t* appData = _wgetenv(L"APPDATA")) {
    // equivalent() asks whether both paths lead to the same directory, so a different spelling of
    // one folder still passes. With APPDATA unset the comparison is skipped and counts neither
    // way.
    check(fs::equivalent(*folder, fs::path(appData), ec), "it is the folder that APPDATA names",
          io::pathToUtf8(*folder) + " vs " + io::pathToUtf8(fs::path(appData)));
  }
}

// Expects folder to exist. The steps build on each other: the file written first is listed, read
// whole, read at offsets and finally replaced.
void checkFiles(const fs::path& folder) {
  std::string data(300000, '\0');
  // Neighbouring bytes differ (the first three are 0x00, 0xDD, 0xBB), so a read starting one byte
  // off compares unequal. All byte values occur, CR, LF and zero included, so text-mode
  // translation would show up too.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919u) >> 3);
  const fs::path file = folder / io::pathFromUtf8("生成画像_テスト.png");
  check(io::writeWholeFile(file, data).ok(), "a file with a Japanese name is written");

  // The name on disk is the real one, not its ANSI code page rendering.
  bool found = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found |= entry.path().filename().wstring() == kJapaneseFileName;
  check(found, "the folder lists it under its Japanese name");
  check(::GetFileAttributesW((folder / kJapaneseFileName).c_str()) != INVALID_FILE_ATTRIBUTES,
        "the wide API finds it by name");

  const auto whole = io::readWholeFile(file);
  check(whole.ok() && *whole == data, "it reads back whole", whole.ok() ? "" : whole.error());

  // opened lives until the end of the whole if/else, and the replacement further down depends on
  // the handle being gone by then.
  if (auto opened = io::RandomAccessFile::open(file); !opened) {
    check(false, "it opens for reads at offsets", opened.error());
  } else {
    check(true, "it opens for reads at offsets");
    const io::RandomAccessFile& f = opened.value();
    check(f.size() == data.size(), "its size is known", std::to_string(f.size()));
    char buffer[4096];
    const std::uint64_t offset = 262139;  // past 256 KiB, not aligned
    // Takes 1096 bytes from 262139 up to, not including, 263235, so the read crosses the 262144
    // mark and stays inside the 300000 bytes.
    const Status read = f.readAt(offset, buffer, sizeof buffer - 3000);
    check(read.ok() && std::string(buffer, sizeof buffer - 3000) == data.substr(offset, sizeof buffer - 3000),
          "a read at an offset gives those bytes", read.ok() ? "" : read.error());
    // Starts at 299990 and asks for 20 bytes where 10 remain: a short read must count as an error.
    check(!f.readAt(data.size() - 10, buffer, 20).ok(), "a read past the end fails");
  }
  check(!io::RandomAccessFile::open(folder).ok(), "a folder does not open as a file");

  // Closed now: a file that is open cannot be replaced on Windows.
  const Status atomically = io::writeFileAtomically(file, "replaced");
  check(atomically.ok(), "it is replaced atomically", atomically.ok() ? "" : atomically.error());
  const auto replaced = io::readWholeFile(file);
  check(replaced.ok() && *replaced == "replaced", "the replacement reads back");
}

void checkNativeSeparators() {
  const std::string native = io::nativePathText(io::pathFromUtf8("D:/StabilityMatrix\\Data/Models/画像"));
  check(native == "D:\\StabilityMatrix\\Data\\Models\\画像", "paths for Explorer have native separators", native);
}

void checkShellOpen(const fs::path& folder) {
  // checkFiles never creates this name, so no program is launched.
  const Status opened = core::platform::shellOpenFile(folder / L"存在しない.png");
  check(!opened.ok() && !opened.error().empty(), "the shell's open verb reports a missing file",
        opened.ok() ? "it succeeded" : opened.error());
  // The call gave its COM apartment back: this thread can still choose another.
  const HRESULT again = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE would mean COM was still initialised on this thread, RPC_E_CHANGED_MODE that it still
  // had another apartment type. Only S_OK shows a full release.
  check(again == S_OK, "COM is released after the call", std::to_string(static_cast<long>(again)));
  if (SUCCEEDED(again)) ::CoUninitialize();
}

}  // namespace

int main(int argc, char* argv[]) {
  core::platform::useUtf8Console();
  checkArguments(argc, argv);
  checkAppDataFolder();
  checkNativeSeparators();

  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec) / (L"varnook-check-" + std::to_wstring(::GetCurrentProcessId()));
  // A leftover folder from an earlier process with the same id must go first: create_directories
  // returns false for an existing directory, which would fail the next check.
  fs::remove_all(folder, ec);
  check(fs::create_directories(folder, ec), "a scratch folder is made", ec.message());
  checkFiles(folder);
  checkShellOpen(folder);
  fs::remove_all(folder, ec);

  std::printf("platform_check: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
