#pragma once

// Tiny Whisper-class model folders in the MLX layout or the transformers one, written by the tests
// themselves: random weights, a config.json and a byte-level tokenizer with Whisper's special tokens.

#include "tests/support/ModelFiles.h"

#include <string>
#include <vector>

namespace wyvra::testing {

enum class SpeechModelLayout {
    Mlx,
    // The hub's own repositories (openai/whisper-*): model.encoder.layers.N.self_attn.q_proj...,
    // convolutions out × in × 3, float32 weights, num_mel_bins, d_model... in config.json.
    Transformers,
};

struct TinySpeechModelOptions {
    uint32_t seed = 7;
    HalfType dtype = HalfType::F16;
    bool quantized = false; // the linear layers and the embedding in 4-bit groups of 64
    int mels = 80;
    int state = 64;
    int heads = 2;
    int audioLayers = 2;
    int textLayers = 2;
    int audioContext = 100; // 2 s of audio
    int textContext = 64;
    float weightScale = 0.08f;
    // The vocabulary goes on with Whisper's timestamp tokens, one per audio position and the end
    // (the tokenizer does not name them, as older Whisper tokenizers do not).
    bool timestamps = false;
    bool oneFile = false; // model.safetensors, as the hub's own repositories hold it
    SpeechModelLayout layout = SpeechModelLayout::Mlx;
    bool float32 = false; // instead of `dtype`; always so in the transformers layout
    // Plain text tokens after the merges, to give the vocabulary a real model's size; the special
    // tokens' ids move up by as many, so TinySpeechVocabulary no longer names them.
    int fillerTokens = 0;
};

// The tokenizer's layout: the 256 bytes, five merges, then the special tokens in Whisper's order.
struct TinySpeechVocabulary {
    static constexpr int endOfText = 261;
    static constexpr int startOfTranscript = 262;
    static constexpr int english = 263;
    static constexpr int hindi = 264;
    static constexpr int german = 265;
    static constexpr int translate = 266;
    static constexpr int transcribe = 267;
    static constexpr int startOfLm = 268;
    static constexpr int startOfPrevious = 269;
    static constexpr int noSpeech = 270;
    static constexpr int noTimestamps = 271;
    static constexpr int size = 272;
};

void writeTinySpeechModel(const std::string& folder, const TinySpeechModelOptions& options = {});
void writeTinySpeechTokenizer(const std::string& folder, int fillerTokens = 0);

// A test signal: a tone of `hertz` with a little noise, then silence, as 16 kHz samples.
std::vector<float> toneWithSilence(double toneSeconds, double silenceSeconds, double hertz = 440.0, uint32_t seed = 3);

} // namespace wyvra::testing
