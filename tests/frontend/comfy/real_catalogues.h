/*
 * Supplies the expectations as one table, built on the first call and handed out by reference,
 * from which the parameterised connection test takes one case per row. A row names the recorded
 * file, the optional node classes found in it and a short summary per option list. Since a summary
 * holds a count and two names, even a list of 93 checkpoints takes a single line.
 */
#pragma once

// What the connection test must extract from each real /object_info answer
// kept beside the repository (counts after trimming and removing repeats,
// with the first and last names), read off the files by hand.

#include <cstddef>
#include <string>
#include <vector>

namespace varnook::testing {

// An empty list is written as count 0 with two empty names; a list of one repeats its name as
// first and last.
struct ExpectedList {
  std::size_t count;
  std::string first;
  std::string last;
};

struct RealCatalogue {
  // The part between the first two underscores becomes the test name, so it has to differ from row
  // to row.
  std::string file;
  std::vector<std::string> optionalPresent;
  // Rows are filled by position and these members share one type, so reordering them still
  // compiles but checks the wrong lists.
  ExpectedList samplers, schedulers, checkpoints, diffusionModels, textEncoders, vaes, loras;
};

inline const std::vector<RealCatalogue>& realCatalogues() {
  const std::vector<std::string> allOptional{"UNETLoader", "CLIPLoader", "Power Prompt (rgthree)",
                                             "Power Lora Loader (rgthree)"};
  static const std::vector<RealCatalogue> catalogues{
      {"real_Hype3808_yuzuki-phone_object_info.json",
       allOptional,
       {44, "euler", "uni_pc_bh2"},
       {9, "simple", "kl_optimal"},
       {0, "", ""},
       {3, "moodyProMix_zitV12DPO.safetensors", "z_image_turbo_bf16.safetensors"},
       {2, "qwen_2.5_vl_7b_fp8_scaled.safetensors", "qwen_3_4b.safetensors"},
       {3, "ae.safetensors", "qwen_image_vae.safetensors"},  // pixel_space is no VAE
       {8, "NexBlend Asian Face 01 ZIT.safetensors", "pussy-zimage-v1_000026000.safetensors"}},
      {"real_Kiruthika-V-G_comfyui-nodes_object_info.json",
       allOptional,
       {22, "euler", "uni_pc_bh2"},
       {6, "normal", "ddim_uniform"},
       {93, "sd1.5/AOM3A1.safetensors", "supir/SUPIR-v0Q.ckpt"},
       {5, "diffusion_pytorch_model.fp16.safetensors", "stage_c_bf16.safetensors"},
       {2, "cliph.safetensors", "model.safetensors"},
       {5, "BerrysMix.vae.safetensors", "vae-ft-mse-840000-ema-pruned.ckpt"},
       {38, "CLAYMATE_V2.03_.safetensors", "zoom_slider_v1.safetensors"}},
      {"real_MeshAiProtocol_Redlip-app_object_info.json",
       allOptional,
       {40, "euler", "uni_pc_bh2"},
       {9, "simple", "kl_optimal"},
       {0, "", ""},
       {0, "", ""},
       {6, "EVA02_CLIP_L_336_psz14_s6B.pt", "t5xxl_fp8_e4m3fn.safetensors"},
       {2, "FLUX1/ae.safetensors", "ae.safetensors"},
       {22, "AntiBlur.safetensors", "quicktake150-flux.safetensors"}},
      {"real_mz20191223_ai-comfyui_cloud_object_info.json",
       {"UNETLoader", "CLIPLoader"},
       {32, "euler", "uni_pc_bh2"},
       {9, "normal", "kl_optimal"},
       {1, "sd_xl_base_1.0.safetensors", "sd_xl_base_1.0.safetensors"},
       {0, "", ""},
       {0, "", ""},
       {1, "sdxl_vae.safetensors", "sdxl_vae.safetensors"},
       {3, "Canopus-Pixar-Art.safetensors", "pixar_3d.safetensors"}},
  };
  // The table is a function-local static, so the reference stays valid for the rest of the run.
  return catalogues;
}

}  // namespace varnook::testing
