/*
 * Compares the script and the argument lists built for a folder dialog with their exact expected
 * text, without starting a program. powerShellSingleQuoted makes the literal that
 * folderBrowserScript places in its script, and powerShellFolderRequest hands that script to
 * PowerShell. zenityFolderRequest builds the counterpart for zenity.
 */
#include <gtest/gtest.h>

#include "core/platform/folder_chooser.h"

namespace varnook::core::platform {
namespace {

TEST(FolderChooserScript, isTheFolderBrowserScriptWithTheInitialFolder) {
  // The script switches its output to UTF-8 before the dialog opens, so a chosen path with
  // Japanese characters survives. It writes the path without a line end, and writes nothing when
  // the dialog is cancelled.
  const std::string expected =
      "\n"
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
      "Add-Type -AssemblyName System.Windows.Forms\n"
      "$dialog = New-Object System.Windows.Forms.FolderBrowserDialog\n"
      "$dialog.Description = '生成画像の保存先フォルダを選択'\n"
      "if ($dialog.PSObject.Properties['UseDescriptionForTitle']) { $dialog.UseDescriptionForTitle = $true }\n"
      "$initial = 'C:\\Users\\me\\Pictures'\n"
      "if ($initial -and [System.IO.Directory]::Exists($initial)) {\n"
      "  $dialog.SelectedPath = $initial\n"
      "}\n"
      "$result = $dialog.ShowDialog()\n"
      "if ($result -eq [System.Windows.Forms.DialogResult]::OK) {\n"
      "  [Console]::Write($dialog.SelectedPath)\n"
      "}\n";
  EXPECT_EQ(folderBrowserScript("C:\\Users\\me\\Pictures"), expected);
}

TEST(FolderChooserScript, doublesEverySingleQuoteThatPowerShellAccepts) {
  // Inside single quotes PowerShell reads a doubled quote as one character, and it accepts U+2018
  // to U+201B as single quotes too. A quote left single would end the literal, and the rest of the
  // folder name would run as script.
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"D:\\O'Neil", "'D:\\O''Neil'"},
      {"\u2018a\u2019b\u201Ac\u201Bd", "'\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201Bd'"},
      {"x'; Remove-Item C:\\ -Recurse; '", "'x''; Remove-Item C:\\ -Recurse; '''"},
      {"写真 \"$env:HOME\" `n", "'写真 \"$env:HOME\" `n'"},  // nothing else is special inside '…'
  };
  for (const auto& [folder, literal] : cases) EXPECT_EQ(powerShellSingleQuoted(folder), literal) << folder;
  // The line breaks on both sides show that the literal fills the rest of its line.
  EXPECT_NE(folderBrowserScript("a'b").find("\n$initial = 'a''b'\n"), std::string::npos);
}

TEST(FolderChooserRequest, runsPowerShellWithTheScriptAsOneArgument) {
  const ProcessRequest request = powerShellFolderRequest("C:\\x");
  EXPECT_EQ(request.program, "powershell");
  // Windows Forms dialogs need a single-threaded apartment, hence -STA.
  EXPECT_EQ(request.arguments, (std::vector<std::string>{"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass",
                                                         "-Command", folderBrowserScript("C:\\x")}));
  EXPECT_FALSE(request.workingDirectory);
}

TEST(FolderChooserRequest, runsZenityInDirectoryModeAtTheInitialFolder) {
  // The slash at the end makes zenity open inside Pictures; without it, Pictures would be taken as
  // a file name in /home/me. An empty folder leaves the option out.
  EXPECT_EQ(zenityFolderRequest("/home/me/Pictures").arguments,
            (std::vector<std::string>{"--file-selection", "--directory", "--title=生成画像の保存先フォルダを選択",
                                      "--filename=/home/me/Pictures/"}));
  EXPECT_EQ(zenityFolderRequest("").arguments,
            (std::vector<std::string>{"--file-selection", "--directory", "--title=生成画像の保存先フォルダを選択"}));
  EXPECT_EQ(zenityFolderRequest("").program, "zenity");
}

}  // namespace
}  // namespace varnook::core::platform
