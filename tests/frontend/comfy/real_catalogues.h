/*
 * Holds the hand-made expectations for the recorded catalogues as plain data. Each entry ties a
 * file name to the optional nodes it contains and to one summary per model or option list. Tests
 * reach the table through a single accessor, and the same entry supplies both the file to read and
 * the values to compare with.
 */
#pragma once

// What the connection test must extract from each real /object_info answer
// kept beside the repository (counts after trimming and removing repeats,
// with the first and last names), read off the files by hand.

#include <cstddef>
#include <string>
#include <vector>

namespace varnook::testing {

// Summarises a list by its length and its two ends, so a list of 93 names needs no full copy here.
// A change in the middle that keeps the count goes unnoticed. An empty list is written {0, "",
// ""}, and its names are then not compared; a list of one repeats its name as first and last.
struct ExpectedList {
  std::size_t count;
  std::string first;
  std::string last;
};

// Entries are filled by position and the nine lists share one type, so swapping two of them still
// compiles and shows up only as a failing test. A new list needs a value in every entry.
struct RealCatalogue {
  // The test suite builds its test name from this, so it must start with "real_" and have another
  // underscore after the owner part.
  std::string file;
  // Order matters: the test appends these to the required classes and compares the result as a
  // sequence.
  std::vector<std::string> optionalPresent;
  ExpectedList samplers, schedulers, checkpoints, diffusionModels, textEncoders, vaes, loras;
  ExpectedList upscaleModels, controlNets;
};

inline const std::vector<RealCatalogue>& realCatalogues() {
  // Every catalogue has ComfyUI's own image nodes.
  const std::vector<std::string> imageNodes{"LoadImage",    "ImageScale", "VAEEncode",        "UpscaleModelLoader",
                                            "ImageUpscaleWithModel", "ImageScaleBy", "Canny", "ControlNetLoader",
                                            "ControlNetApplyAdvanced"};
  // Nine image nodes follow these four, which makes 13 optional nodes; the order is the one
  // expected in the status.
  std::vector<std::string> allOptional{"UNETLoader", "CLIPLoader", "Power Prompt (rgthree)",
                                       "Power Lora Loader (rgthree)"};
  allOptional.insert(allOptional.end(), imageNodes.begin(), imageNodes.end());
  // For a catalogue without the two rgthree nodes: 2 loaders plus 9 image nodes, 11 in all.
  std::vector<std::string> loadersOnly{"UNETLoader", "CLIPLoader"};
  loadersOnly.insert(loadersOnly.end(), imageNodes.begin(), imageNodes.end());
  // Built once, on the first call, with its own copies of the node lists above, so the returned
  // reference stays valid after those locals are gone.
  static const std::vector<RealCatalogue> catalogues{
      {"real_Hype3808_yuzuki-phone_object_info.json",
       allOptional,
       {44, "euler", "uni_pc_bh2"},
       {9, "simple", "kl_optimal"},
       {0, "", ""},
       {3, "moodyProMix_zitV12DPO.safetensors", "z_image_turbo_bf16.safetensors"},
       {2, "qwen_2.5_vl_7b_fp8_scaled.safetensors", "qwen_3_4b.safetensors"},
       {3, "ae.safetensors", "qwen_image_vae.safetensors"},  // pixel_space is no VAE
       {8, "NexBlend Asian Face 01 ZIT.safetensors", "pussy-zimage-v1_000026000.safetensors"},
       // The newer combo form: ["COMBO", {"options": [...]}].
       {2, "1xSkinContrast-High-SuperUltraCompact.pth", "4xNomosWebPhoto_RealPLKSR.pth"},
       {0, "", ""}},
      {"real_Kiruthika-V-G_comfyui-nodes_object_info.json",
       allOptional,
       {22, "euler", "uni_pc_bh2"},
       {6, "normal", "ddim_uniform"},
       {93, "sd1.5/AOM3A1.safetensors", "supir/SUPIR-v0Q.ckpt"},
       {5, "diffusion_pytorch_model.fp16.safetensors", "stage_c_bf16.safetensors"},
       {2, "cliph.safetensors", "model.safetensors"},
       {5, "BerrysMix.vae.safetensors", "vae-ft-mse-840000-ema-pruned.ckpt"},
       {38, "CLAYMATE_V2.03_.safetensors", "zoom_slider_v1.safetensors"},
       {6, "4x-lollypop.pth", "RealESRGAN_x8.pth"},
       {21, "SD1.5/animatediff/v3_sd15_sparsectrl_rgb.ckpt", "sargezt_xl_softedge.safetensors"}},
      {"real_MeshAiProtocol_Redlip-app_object_info.json",
       allOptional,
       {40, "euler", "uni_pc_bh2"},
       {9, "simple", "kl_optimal"},
       {0, "", ""},
       {0, "", ""},
       {6, "EVA02_CLIP_L_336_psz14_s6B.pt", "t5xxl_fp8_e4m3fn.safetensors"},
       {2, "FLUX1/ae.safetensors", "ae.safetensors"},
       {22, "AntiBlur.safetensors", "quicktake150-flux.safetensors"},
       {3, "1x-ITF-SkinDiffDetail-Lite-v1.pth", "4x_NMKD-Siax_200k.pth"},
       {1, "ControlNetModel/diffusion_pytorch_model.safetensors", "ControlNetModel/diffusion_pytorch_model.safetensors"}},
      {"real_mz20191223_ai-comfyui_cloud_object_info.json",
       loadersOnly,
       {32, "euler", "uni_pc_bh2"},
       {9, "normal", "kl_optimal"},
       {1, "sd_xl_base_1.0.safetensors", "sd_xl_base_1.0.safetensors"},
       {0, "", ""},
       {0, "", ""},
       {1, "sdxl_vae.safetensors", "sdxl_vae.safetensors"},
       {3, "Canopus-Pixar-Art.safetensors", "pixar_3d.safetensors"},
       {0, "", ""},
       {0, "", ""}},
  };
  return catalogues;
}

}  // namespace varnook::testing
