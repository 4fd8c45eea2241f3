#include "core/platform/folder_chooser.h"

#include "base/text/unicode_text.h"

namespace varnook::core::platform {

namespace {

bool isPowerShellSingleQuote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }

// "…: detail", or "…。" when there is nothing to add.
std::string cannotOpen(std::string_view detail) {
  std::string message = "フォルダ選択ダイアログを開けませんでした";
  if (detail.empty()) {
    message += "。";
  } else {
    message += ": ";
    message.append(detail);
  }
  return message;
}

}  // namespace

std::string powerShellSingleQuoted(std::string_view textIn) {
  std::string out = "'";
  for (char32_t c : text::toCodePoints(textIn)) {
    text::appendUtf8(out, c);
    if (isPowerShellSingleQuote(c)) text::appendUtf8(out, c);
  }
  out += "'";
  return out;
}

std::string folderBrowserScript(const std::string& initialFolder) {
  const char* const lines[] = {
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8",
      "Add-Type -AssemblyName System.Windows.Forms",
      "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog",
      "$dialog.Description = '生成画像の保存先フォルダを選択'",
      // Only .NET (Core) dialogs have this; Windows PowerShell 5.1 runs on
      // .NET Framework, where setting it would be an error.
      "if ($dialog.PSObject.Properties['UseDescriptionForTitle']) { $dialog.UseDescriptionForTitle = $true }",
      nullptr,  // the initial folder
      "if ($initial -and [System.IO.Directory]::Exists($initial)) {",
      "  $dialog.SelectedPath = $initial",
      "}",
      "$result = $dialog.ShowDialog()",
      "if ($result -eq [System.Windows.Forms.DialogResult]::OK) {",
      "  [Console]::Write($dialog.SelectedPath)",
      "}",
  };
  std::string script = "\n";
  for (const char* line : lines) {
    script += line ? std::string(line) : "$initial = " + powerShellSingleQuoted(initialFolder);
    script += "\n";
  }
  return script;
}

ProcessRequest powerShellFolderRequest(const std::string& initialFolder) {
  return ProcessRequest{"powershell",
                        {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command",
                         folderBrowserScript(initialFolder)},
                        std::nullopt};
}

ProcessRequest zenityFolderRequest(const std::string& initialFolder) {
  std::string title = "--title=";
  title += kFolderDialogTitle;
  ProcessRequest request{"zenity", {"--file-selection", "--directory", std::move(title)}, std::nullopt};
  // The trailing slash makes zenity open the folder itself rather than
  // preselect it inside its parent.
  if (!initialFolder.empty()) request.arguments.push_back("--filename=" + initialFolder + "/");
  return request;
}

ProcessRequest folderChooserRequest(const std::string& initialFolder) {
#ifdef _WIN32
  return powerShellFolderRequest(initialFolder);
#else
  return zenityFolderRequest(initialFolder);
#endif
}

Result<std::optional<std::string>> runFolderChooser(ProcessRunner& runner, const std::string& initialFolder) {
  using ChoiceResult = Result<std::optional<std::string>>;
  const auto outcome = runner.run(folderChooserRequest(initialFolder));
  if (!outcome) return ChoiceResult::failure(cannotOpen(outcome.error()));
  // Closing the application closes the dialog too: nothing was chosen.
  if (outcome->stopped) return std::optional<std::string>{};
  const std::string out = text::trim(text::utf8Lossy(outcome->standardOutput));
  if (outcome->exitCode != 0) {
    const std::string err = text::trim(text::utf8Lossy(outcome->standardError));
#ifndef _WIN32
    // zenity answers Cancel (and closing the window) with status 1 and says
    // nothing; that is the user's choice, not a failure.
    if (outcome->exitCode == 1 && out.empty() && err.empty()) return std::optional<std::string>{};
#endif
    return ChoiceResult::failure(cannotOpen(err));
  }
  if (out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{out};
}

}  // namespace varnook::core::platform
