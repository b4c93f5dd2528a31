#pragma once

#include "Wyvra/imagestudio/ImageGenerationService.h"

namespace wyvra {

// The on-device image model on our own runtime (llm/diffusion): Stable Diffusion 1.x from the
// downloaded folder. The loader refuses a folder the download did not check whole (no verified
// listing, or a file whose size changed since); the portable units load the one-thread path with
// the plain kernels.
ImagePipelineLoader diffusionPipelineLoader();

} // namespace wyvra
