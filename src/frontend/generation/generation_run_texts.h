#pragma once

// What a generation run and a checkpoint comparison say to the user: the
// panel's error texts, the output preview's messages, the save states and
// the toasts. The workflow log's lines stay in English where they are made.

namespace varnook::frontend {

inline constexpr const char* kGenerationStoppedText = "生成を中止しました。";

// Before anything is sent.
inline constexpr const char* kCannotSubmitPrefix = "送信できません: ";
inline constexpr const char* kCannotSubmitText = "ComfyUIへ送信できません。";
inline constexpr const char* kAutosaveWithoutFolderLog =
    "生成は続行しますが、保存先フォルダが未設定のため自動保存は行われません。";
inline constexpr const char* kAutosaveWithoutFolderToast = "自動保存ONですが保存先フォルダが未設定です。生成は続行します。";
inline constexpr const char* kFolderNotSetText = "未設定";

// Submission.
inline constexpr const char* kSubmittedText = "ComfyUIへ送信しました。";
inline constexpr const char* kNodeErrorsPanelText = "ComfyUIがnode_errorsを返しました。内容を確認してください。";
inline constexpr const char* kNodeErrorsToast = "ComfyUIがnode_errorsを返しました。";
inline constexpr const char* kNodeErrorsComparePrefix = "ComfyUIがnode_errorsを返しました: ";
inline constexpr const char* kClipMissingSubmitToast =
    "選択中のCheckpointはBasic txt2img非対応です。通常SDXL checkpointへ変更してください。";
inline constexpr const char* kClipMissingPollToast =
    "選択中のCheckpointはこのWorkflowでは生成できません。通常SDXL checkpointへ変更してください。";
// "{n}件の生成が完了しました。"
inline constexpr const char* kItemsCompletedSuffix = "件の生成が完了しました。";

// The output preview while a job is waited for, and how it ended.
inline constexpr const char* kPollingText = "生成結果を確認中です。";
inline constexpr const char* kPollTimeoutText = "生成結果の取得がタイムアウトしました。";
inline constexpr const char* kPollFailedText = "生成結果の取得に失敗しました。";
inline constexpr const char* kImagesFetchedText = "生成画像を取得しました。";
inline constexpr const char* kImagesFetchedToast = "ComfyUI出力画像を取得しました。";

// The save state of one output image.
inline constexpr const char* kAutosaveOffText = "自動保存OFFのため未保存です。";
inline constexpr const char* kAutosavePendingText = "自動保存待ちです。";
inline constexpr const char* kNoOutputFolderText = "保存先フォルダが未設定のため未保存です。";
inline constexpr const char* kSavedText = "保存済みです。";

// The checkpoint comparison.
inline constexpr const char* kCompareFailedText = "Checkpoint Compareに失敗しました。";
inline constexpr const char* kCompareManyCheckpointsWarning =
    "20件以上のCheckpoint比較です。所要時間、VRAM使用量、ComfyUI queue滞留に注意してください。";
inline constexpr const char* kCompareSeveralCheckpointsWarning =
    "8件以上のCheckpoint比較です。長時間実行になる可能性があります。";
inline constexpr const char* kCompareManyImagesWarning =
    "生成予定枚数が多いため、history pollingの待機時間やVRAM負荷が大きくなる可能性があります。";
inline constexpr const char* kCompareLargeCountWarning =
    "Generate CountまたはBatch Sizeが大きめです。タイムアウトやVRAM不足に注意してください。";

}  // namespace varnook::frontend
