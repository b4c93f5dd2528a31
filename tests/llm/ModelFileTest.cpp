/*
 * Exercises the two readers a model is loaded through: the JSON configuration and the safetensors
 * file. One test for each reader feeds it a small valid input and compares the resulting fields. A
 * table-driven test then feeds it broken inputs, each of which has to end in a ModelFileError
 * whose message names the fault. Helpers assemble those inputs as raw text, so that malformed or
 * extreme values reach the parser exactly as written. Inputs that need a real file are written
 * into a temporary folder first.
 */
#include "llm/model/ModelConfig.h"
#include "llm/model/ModelFileError.h"
#include "llm/model/SafeTensors.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

using namespace wyvra::llm;
using nlohmann::json;

namespace {

// A configuration of the kind the catalogue's models have, small.
json llamaConfig()
{
    // There is no "head_dim" here, so a reader has to derive it: 128 / 4 heads = 32. With a
    // vocabulary of 320, token ids run from 0 to 319, which makes 320 the first invalid one.
    return {{"model_type", "llama"},       {"hidden_size", 128},        {"intermediate_size", 192},
            {"num_hidden_layers", 2},      {"num_attention_heads", 4},  {"num_key_value_heads", 2},
            {"vocab_size", 320},           {"rms_norm_eps", 1e-5},      {"rope_theta", 500000.0},
            {"eos_token_id", {1, 2}},      {"quantization", {{"bits", 4}, {"group_size", 64}}}};
}

// The text of a config.json with `raw` as the value of one key, written as it stands.
std::string configWith(json config, const std::string& key, const std::string& raw)
{
    // A placeholder goes through the JSON library first and is swapped for `raw` in the finished
    // text, so literals such as 1e300 or very deep nesting aren't parsed or rewritten on the way.
    // A key the configuration lacks is added, one it has is overwritten.
    config[key] = "@raw@";
    std::string text = config.dump();
    // The 7 characters are the five of the placeholder and its two quotes; dropping the quotes
    // lets `raw` stand as a number, list or object. Only the first occurrence is replaced, so no
    // other value may contain the placeholder.
    text.replace(text.find("\"@raw@\""), 7, raw);
    return text;
}

// Balanced brackets, so nestedArrays(2) gives [[]]. The text is well-formed JSON at every depth
// above zero, which leaves the depth itself as the reason to refuse it.
std::string nestedArrays(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

TEST(ModelConfig, ReadsTheCataloguesKindOfConfiguration)
{
    const ModelConfig config = ModelConfig::fromJson(llamaConfig().dump());
    // Derived, since the configuration gives no head size: 128 / 4 = 32. The rotary size equals it
    // because no partial factor is set.
    EXPECT_EQ(config.headDim, 32);
    EXPECT_EQ(config.rotaryDim, 32);
    EXPECT_EQ(config.eosTokenIds, (std::vector<int>{1, 2}));
    json whole = llamaConfig();
    whole["head_dim"] = 64.0; // a whole number written as a float
    EXPECT_EQ(ModelConfig::fromJson(whole.dump()).headDim, 64);
}

TEST(ModelConfig, RefusesValuesOutOfRangeWithItsOwnError)
{
    json gemma = llamaConfig();
    gemma["model_type"] = "gemma3_text";
    json longRope = llamaConfig();
    longRope["model_type"] = "phi3";
    // The empty lists never reach the reader: both long-rope cases replace the whole
    // "rope_scaling" value and keep only the model type from this base.
    longRope["rope_scaling"] = {{"type", "longrope"}, {"short_factor", json::array()}, {"long_factor", json::array()}};
    // Each case changes one key of a valid configuration, so the refusal can be traced to that
    // key. Some values are picked for what a careless conversion would do: 4294967296 is 2^32 and
    // would turn into 0 if cut to 32 bits before the range check.
    struct Case {
        std::string what;
        std::string configJson;
        // A part of the message, not all of it; it ties the refusal to the right key, so a case
        // can't pass because something else was refused.
        std::string expected;
    } cases[] = {
        {"head_dim of 1e300", configWith(llamaConfig(), "head_dim", "1e300"), "\"head_dim\" is not a whole number"},
        {"head_dim of 0", configWith(llamaConfig(), "head_dim", "0"), "\"head_dim\" is not a whole number"},
        {"fractional head_dim", configWith(llamaConfig(), "head_dim", "32.5"), "\"head_dim\" is not a whole number"},
        {"head_dim past int", configWith(llamaConfig(), "head_dim", "4294967296"), "\"head_dim\" is not a whole number"},
        {"heads times head size past int", configWith(llamaConfig(), "num_attention_heads", "1073741824"),
         "\"num_attention_heads\" is not a whole number"},
        {"negative layers", configWith(llamaConfig(), "num_hidden_layers", "-2"), "\"num_hidden_layers\" is not a whole number"},
        {"hidden size of 2^64-1", configWith(llamaConfig(), "hidden_size", "18446744073709551615"), "\"hidden_size\" is not a whole number"},
        {"hidden size as text", configWith(llamaConfig(), "hidden_size", "\"128\""), "\"hidden_size\" is not a whole number"},
        {"partial_rotary_factor of 1e30", configWith(llamaConfig(), "partial_rotary_factor", "1e30"),
         "\"partial_rotary_factor\" is not a number"},
        {"rope_theta of -1", configWith(llamaConfig(), "rope_theta", "-1"), "\"rope_theta\" is not a number"},
        {"rms_norm_eps as a list", configWith(llamaConfig(), "rms_norm_eps", "[1]"), "\"rms_norm_eps\" is not a number"},
        {"sliding_window_pattern of 1e306", configWith(gemma, "sliding_window_pattern", "1e306"),
         "\"sliding_window_pattern\" is not a whole number"},
        {"query_pre_attn_scalar of 0", configWith(gemma, "query_pre_attn_scalar", "0"), "\"query_pre_attn_scalar\" is not a number"},
        {"layer_types of numbers", configWith(gemma, "layer_types", "[1, 2]"), "layer_types holds something other than texts"},
        {"rope factor of 1e300", configWith(llamaConfig(), "rope_scaling", R"({"rope_type": "llama3", "factor": 1e300})"),
         "\"factor\" is not a number"},
        {"llama3 frequencies the wrong way round",
         configWith(llamaConfig(), "rope_scaling", R"({"rope_type": "llama3", "low_freq_factor": 4, "high_freq_factor": 4})"),
         "high frequency factor below its low one"},
        {"long-rope factor of 1e300",
         configWith(longRope, "rope_scaling", R"({"type": "longrope", "short_factor": [1e300], "long_factor": [1]})"),
         "\"short_factor\" is not a number"},
        {"long-rope factors as text", configWith(longRope, "rope_scaling", R"({"type": "longrope", "short_factor": "x"})"),
         "\"short_factor\" is not a list of numbers"},
        {"eos id past the vocabulary", configWith(llamaConfig(), "eos_token_id", "[1, 320]"), "\"eos_token_id\" is not a whole number"},
        {"eos id as text", configWith(llamaConfig(), "eos_token_id", "\"2\""), "\"eos_token_id\" is not a whole number"},
        {"deep eos_token_id", configWith(llamaConfig(), "eos_token_id", nestedArrays(100000)), "nested too deeply"},
        {"deep quantization", configWith(llamaConfig(), "quantization", "{\"x\": " + nestedArrays(100000) + "}"), "nested too deeply"},
        {"quantisation bits of 1e300", configWith(llamaConfig(), "quantization", R"({"bits": 1e300, "group_size": 64})"),
         "\"bits\" is not a whole number"},
        {"layer override of 1e300 bits", configWith(llamaConfig(), "quantization", R"({"bits": 4, "group_size": 64, "lm_head": {"bits": 1e300}})"),
         "\"bits\" is not a whole number"},
        {"model type as a number", configWith(llamaConfig(), "model_type", "7"), "\"model_type\" is not a text"},
        {"not JSON", "{", "not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only ModelFileError is caught. An exception of another type, such as one from the JSON
        // library, leaves the loop and fails the test, which is how the test insists on the
        // reader's own error.
        try {
            ModelConfig::fromJson(c.configJson);
            ADD_FAILURE() << "accepted";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
}

TEST(ModelConfig, ChecksTheEndTokensOfTheGenerationConfigurationToo)
{
    wyvra::testing::TemporaryFolder folder;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before fromFolder opens it.
    std::ofstream(folder.file("config.json")) << llamaConfig().dump();
    std::ofstream(folder.file("generation_config.json")) << R"({"eos_token_id": [2, 7]})";
    // The lists {1, 2} and {2, 7} are merged, with the shared id 2 kept once.
    EXPECT_EQ(ModelConfig::fromFolder(folder.path()).eosTokenIds, (std::vector<int>{1, 2, 7}));
    // Opening the stream again truncates the file, so this replaces the earlier list.
    std::ofstream(folder.file("generation_config.json")) << R"({"eos_token_id": 1e300})";
    EXPECT_THROW(ModelConfig::fromFolder(folder.path()), ModelFileError);
}

// A safetensors file: the 8-byte header length, the header, then `dataBytes` zero bytes.
std::string writeSafeTensors(const wyvra::testing::TemporaryFolder& folder, const std::string& header, std::size_t dataBytes)
{
    const std::string path = folder.file("model.safetensors");
    // Binary mode keeps line breaks in the header from being translated on platforms that do so,
    // which would make the header longer than the length written before it.
    std::ofstream file(path, std::ios::binary);
    const uint64_t length = header.size();
    char prefix[8];
    // Copies the length in the machine's own byte order, which matches the format's little-endian
    // prefix on little-endian processors.
    std::memcpy(prefix, &length, 8);
    file.write(prefix, 8);
    file << header << std::string(dataBytes, '\0');
    return path;
}

// Describes a single tensor named w. The shape and offsets are pasted in unquoted, so a case can
// pass "2" or "[0.5, 8.5]" and have it arrive as that JSON value; only the type is put in quotes.
std::string tensor(const std::string& dtype, const std::string& shape, const std::string& offsets)
{
    return R"({"w": {"dtype": ")" + dtype + R"(", "shape": )" + shape + R"(, "data_offsets": )" + offsets + "}}";
}

TEST(SafeTensors, ReadsTensorsWhoseSizeMatchesTheirShapeAndType)
{
    wyvra::testing::TemporaryFolder folder;
    // A packed 4-bit weight of 2 rows and 64 columns: 8 words a row, and its bf16 scales.
    const std::string header = R"({"__metadata__": {"format": "mlx"},
        "l.weight": {"dtype": "U32", "shape": [2, 8], "data_offsets": [0, 64]},
        "l.scales": {"dtype": "BF16", "shape": [2, 1], "data_offsets": [64, 68]},
        "l.other": {"dtype": "I64", "shape": [0, 5], "data_offsets": [68, 68]}})";
    // The 68 data bytes are 2 × 8 words of 4 bytes, then 2 scales of 2 bytes. The last tensor has
    // no elements and begins and ends at 68, the very end of the data, which is still valid.
    const SafeTensorsFile file(writeSafeTensors(folder, header, 68));
    // Three, because the "__metadata__" entry isn't a tensor.
    ASSERT_EQ(file.tensors().size(), 3u);
    const TensorView& weight = file.tensors().at("l.weight");
    EXPECT_EQ(weight.dtype, DType::U32);
    EXPECT_EQ(weight.bytes, 64u);
    EXPECT_EQ(weight.elements(), 16);
    EXPECT_EQ(file.tensors().at("l.scales").bytes, 4u);
}

TEST(SafeTensors, RefusesHeadersWhoseShapesOffsetsOrSizesDoNotAddUp)
{
    // Several cases are built so that one check alone can catch them. The shape [2^62, 4] has 2^64
    // elements, which wraps to 0 in 64 bits and would then match its empty byte range. In the
    // overflowing product, the final 0 would hide that the three dimensions before it already
    // exceed 64 bits.
    struct Case {
        std::string what;
        std::string header;
        // Set per case, because the same offsets may be valid or not depending on it: [8, 16]
        // suits two F32 values but ends beyond 8 bytes of data.
        std::size_t dataBytes;
        std::string expected;
    } cases[] = {
        {"fractional offset", tensor("F32", "[2]", "[0.5, 8.5]"), 16, "the begin of tensor w is not a whole number"},
        {"negative offset", tensor("F32", "[2]", "[-8, 0]"), 16, "the begin of tensor w is not a whole number"},
        {"offset past the file", tensor("F32", "[2]", "[8, 16]"), 8, "the end of tensor w is not a whole number"},
        {"offsets the wrong way round", tensor("F32", "[0]", "[8, 0]"), 8, "lies outside the file"},
        {"one offset", tensor("F32", "[2]", "[0]"), 8, "has no begin and end"},
        {"[2^62, 4] in zero bytes", tensor("U8", "[4611686018427387904, 4]", "[0, 0]"), 8, "a dimension of tensor w"},
        {"overflowing product of dimensions", tensor("U8", "[2147483647, 2147483647, 2147483647, 0]", "[0, 0]"), 8,
         "has too many elements"},
        {"fractional dimension", tensor("F32", "[2.5]", "[0, 8]"), 8, "a dimension of tensor w"},
        {"negative dimension", tensor("F32", "[-2]", "[0, 8]"), 8, "a dimension of tensor w"},
        {"shape larger than its bytes", tensor("F32", "[3]", "[0, 8]"), 8, "does not match its shape"},
        {"packed words in too few bytes", tensor("U32", "[2, 8]", "[0, 32]"), 64, "does not match its shape"},
        {"unknown element type", tensor("Q4", "[2]", "[0, 1]"), 8, "unknown element type"},
        {"shape not a list", tensor("F32", "2", "[0, 8]"), 8, "has no list of dimensions"},
        {"entry not an object", R"({"w": [1, 2]})", 8, "is not described by an object"},
        {"deep metadata", R"({"__metadata__": )" + nestedArrays(100000) + "}", 8, "nested too deeply"},
        {"not JSON", "{", 8, "not a valid safetensors file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wyvra::testing::TemporaryFolder folder;
        const std::string path = writeSafeTensors(folder, c.header, c.dataBytes);
        try {
            // Constructing the object is enough to trigger the refusal; no tensor has to be looked
            // up.
            SafeTensorsFile file(path);
            // Records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
}

} // namespace
