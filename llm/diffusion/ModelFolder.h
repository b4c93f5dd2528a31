#pragma once

#include "llm/kernels/HalfMatmul.h"
#include "llm/model/SafeTensors.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyvra::llm::diffusion {

// A JSON file of the model folder, size and nesting bounded; throws ModelFileError.
nlohmann::json readJsonFile(const std::string& path);

// A whole number in [min, max] under `key`; throws ModelFileError naming `file`.
int requiredInt(const nlohmann::json& object, const char* key, int64_t min, int64_t max, const std::string& file);

// The tensors of one part of the pipeline (text_encoder/, unet/, vae/): its .safetensors files
// mapped, every tensor checked for shape and kind when it is asked for.
class TensorSet {
public:
    // Throws ModelFileError when the folder holds no .safetensors file or one is malformed.
    explicit TensorSet(const std::string& folder);

    // A 16- or 32-bit float tensor of exactly this shape.
    const TensorView& tensor(const std::string& name, std::initializer_list<int64_t> shape) const;
    // A matrix of rows × cols: a tensor of `rows` first and `cols` values in its other dimensions.
    HalfMatrix matrix(const std::string& name, int64_t rows, int64_t cols) const;
    // A tensor of exactly this shape as a matrix of its first dimension's rows.
    HalfMatrix matrix(const std::string& name, std::initializer_list<int64_t> shape) const;
    // A small tensor as finite floats.
    std::vector<float> floats(const std::string& name, std::initializer_list<int64_t> shape) const;
    bool has(const std::string& name) const { return m_tensors.count(name) != 0; }
    int64_t bytes() const { return m_bytes; }

private:
    const TensorView& find(const std::string& name) const;

    std::string m_folder;
    std::vector<std::unique_ptr<SafeTensorsFile>> m_files;
    std::map<std::string, TensorView> m_tensors;
    int64_t m_bytes = 0;
};

} // namespace wyvra::llm::diffusion
