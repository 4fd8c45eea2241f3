#include "core/platform/shell_open.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <system_error>
#endif

namespace varnook::core::platform {

#ifdef _WIN32

namespace {

// COM for the current thread while it lives, as the shell wants it for
// ShellExecute: a single-threaded apartment without OLE1 DDE. A thread that
// already has a multithreaded apartment keeps it (the call fails with
// RPC_E_CHANGED_MODE and there is nothing to undo).
class ComForThisThread {
 public:
  ComForThisThread() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForThisThread() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;

 private:
  HRESULT result_;
};

}  // namespace

Status shellOpenFile(const std::filesystem::path& file) {
  const ComForThisThread com;
  // The shell takes the file as data: no command interpreter parses it.
  std::filesystem::path native = file;
  native.make_preferred();
  ::SetLastError(ERROR_SUCCESS);
  const auto code = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", native.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code <= 32) {
    DWORD err = ::GetLastError();
    // Below 26 the answer is itself a system error code; above, a shell code
    // of its own, of which only "no application for this type" is common.
    if (err == ERROR_SUCCESS && code < SE_ERR_SHARE) err = static_cast<DWORD>(code);
    if (err == ERROR_SUCCESS && (code == SE_ERR_NOASSOC || code == SE_ERR_ASSOCINCOMPLETE)) err = ERROR_NO_ASSOCIATION;
    if (err == ERROR_SUCCESS) return Status::failure("ShellExecute failed (" + std::to_string(code) + ")");
    return Status::failure(std::system_category().message(static_cast<int>(err)));
  }
  return okStatus();
}

#else

Status shellOpenFile(const std::filesystem::path&) {
  return Status::failure("the Windows shell is not available on this system");
}

#endif

}  // namespace varnook::core::platform
