#pragma once

// The warnings the metadata reader shows to the user.

#include <string_view>

namespace varnook::frontend::warnings {

inline constexpr std::string_view kNoMetadata =
    "この画像には生成情報が見つかりません。Vision解析にはWD14 Tagger / JoyCaption / Florence2 / "
    "BLIPなどのComfyUI追加nodeが必要です。";
inline constexpr std::string_view kUnsupportedMetadata = "対応済みの生成metadata形式ではありません。";
inline constexpr std::string_view kNoPromptTextNode = "Prompt text nodeを特定できませんでした。";
inline constexpr std::string_view kWorkflowOnly =
    "ComfyUI workflow metadataを検出しましたが、API prompt形式ではないため一部のみ復元できます。";
inline constexpr std::string_view kA1111WithoutPrompt =
    "A1111 parametersを検出しましたが、Prompt本文を特定できませんでした。";
inline constexpr std::string_view kParseFailed = "metadata parse failed";

}  // namespace varnook::frontend::warnings
