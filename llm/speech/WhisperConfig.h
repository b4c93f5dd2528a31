#pragma once

#include <string>

namespace wyvra::llm::speech {

// config.json of a Whisper-class model folder, in MLX's layout (n_mels, n_audio_*, n_text_*, an
// optional "quantization" of 4 bits in groups of 64) or in the transformers layout (num_mel_bins,
// d_model, encoder_*, decoder_*, max_*_positions, vocab_size).
struct WhisperConfig {
    int mels = 80;
    int audioContext = 1500; // encoder positions: 30 s of audio
    int audioState = 384;
    int audioHeads = 6;
    int audioLayers = 4;
    int vocabSize = 51865;
    int textContext = 448;
    int textState = 384;
    int textHeads = 6;
    int textLayers = 4;
    int quantGroupSize = 0; // 0: 16-bit (or 32-bit) weights
    // The transformers layout: its tensor names (model.encoder.layers.N.self_attn.q_proj...) and
    // convolutions stored out × in × 3.
    bool transformersLayout = false;

    // Throws ModelFileError naming what is wrong: missing, malformed, out of range or inconsistent.
    static WhisperConfig fromJson(const std::string& jsonText);
    static WhisperConfig fromFolder(const std::string& folder);
    // Whether the folder's config.json says it is a speech model (model_type "whisper" or the
    // speech keys), without judging the rest.
    static bool looksLikeSpeechModel(const std::string& folder);
};

} // namespace wyvra::llm::speech
