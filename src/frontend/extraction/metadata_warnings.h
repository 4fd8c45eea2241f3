/*
 * Keeps the message texts in one place as compile-time views, so the reader and the format parsers
 * share them without copies.
 */
#pragma once

// The warnings the metadata reader shows to the user.

#include <string_view>

namespace varnook::frontend::warnings {

inline constexpr std::string_view kNoMetadata =
    "この画像には生成情報が見つかりません。Vision解析にはWD14 Tagger / JoyCaption / Florence2 / "
    "BLIPなどのComfyUI追加nodeが必要です。";
inline constexpr std::string_view kUnsupportedMetadata = "対応済みの生成metadata形式ではありません。";
inline constexpr std::string_view kNoPromptTextNode = "Prompt text nodeを特定できませんでした。";
// Tells the user that a workflow document alone allows only a partial restore.
inline constexpr std::string_view kWorkflowOnly =
    "ComfyUI workflow metadataを検出しましたが、API prompt形式ではないため一部のみ復元できます。";
inline constexpr std::string_view kA1111WithoutPrompt =
    "A1111 parametersを検出しましたが、Prompt本文を特定できませんでした。";
// Fallback of failedResult, used when a failure brings no message of its own.
inline constexpr std::string_view kParseFailed = "metadata parse failed";
// A prefix, not a full message: the reader appends the error text, so the trailing ": " must stay.
inline constexpr std::string_view kUnreadableFile = "画像ファイルを読み込めませんでした: ";
inline constexpr std::string_view kFooocusWithoutPrompt =
    "Fooocus metadataを検出しましたが、Prompt本文を特定できませんでした。";
inline constexpr std::string_view kNovelAiWithoutPrompt =
    "NovelAI metadataを検出しましたが、Prompt本文を特定できませんでした。";
inline constexpr std::string_view kInvokeAiWithoutPrompt =
    "InvokeAI metadataを検出しましたが、Prompt本文を特定できませんでした。";
inline constexpr std::string_view kSwarmUiWithoutPrompt =
    "SwarmUI metadataを検出しましたが、Prompt本文を特定できませんでした。";

}  // namespace varnook::frontend::warnings
