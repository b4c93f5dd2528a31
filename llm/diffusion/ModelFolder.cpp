/*
 * Reads a model folder's JSON settings and safetensors weights, and turns anything unexpected into
 * an error that names the file or tensor. Settings are parsed with limits on size and depth, and
 * whole numbers are checked against a range given by the caller. A tensor set gathers the tensors
 * of the chosen files under their names; each lookup then checks type and shape before handing out
 * a view or a float copy. Views point at the set's data, so the set must outlive them.
 */
#include "llm/diffusion/ModelFolder.h"

#include "llm/model/ModelFileError.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace wyvra::llm::diffusion {

namespace {

constexpr int kMaxDepth = 16;
constexpr int64_t kMaxJsonBytes = 64 << 20;

// Used in error messages: the dimensions 320, 4, 3, 3 become "320×4×3×3".
std::string shapeText(const std::vector<int64_t>& dims)
{
    std::string text;
    for (int64_t d : dims)
        text += (text.empty() ? "" : "×") + std::to_string(d);
    return text;
}

} // namespace

nlohmann::json readJsonFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelFileError("cannot read " + path);
    in.seekg(0, std::ios::end);
    const auto size = int64_t(in.tellg());
    // Tested before the allocation, and a failed tellg's -1 before the cast to an unsigned size.
    if (size < 0 || size > kMaxJsonBytes)
        throw ModelFileError(path + " is too large");
    in.seekg(0);
    std::string text(size_t(size), '\0');
    in.read(text.data(), size);
    const nlohmann::json::parser_callback_t limitDepth = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json&) {
        // The root starts at depth 0, so 16 nested levels pass and the 17th throws. Returning
        // false would instead drop the value quietly and let parsing go on.
        if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
            && depth >= kMaxDepth)
            throw ModelFileError(path + " is nested too deeply");
        return true;
    };
    // The last argument turns off parse exceptions, so bad syntax comes back as a discarded value
    // and is reported below with the path.
    nlohmann::json root = nlohmann::json::parse(text, limitDepth, false);
    if (root.is_discarded() || !root.is_object())
        throw ModelFileError(path + " is not a JSON object");
    return root;
}

// Accepts 768 and also 768.0, but not 768.5 or "768". The result is an int, so the caller's range
// must fit in one.
int requiredInt(const nlohmann::json& object, const char* key, int64_t min, int64_t max, const std::string& file)
{
    const auto it = object.find(key);
    std::optional<int64_t> number;
    if (it != object.end()) {
        if (it->is_number_unsigned()) {
            // Compared while still unsigned, because a value above the signed range could turn
            // negative in the cast.
            if (it->get<uint64_t>() <= uint64_t(max))
                number = int64_t(it->get<uint64_t>());
        } else if (it->is_number_integer()) {
            number = it->get<int64_t>();
        } else if (it->is_number_float()) {
            const double v = it->get<double>();
            // The range is tested before the cast, since converting a double that does not fit an
            // integer is undefined.
            if (std::isfinite(v) && v == std::floor(v) && v >= double(min) && v <= double(max))
                number = int64_t(v);
        }
    }
    // A missing key, a wrong type and a value out of range all end in this one message.
    if (!number || *number < min || *number > max)
        throw ModelFileError(file + "'s \"" + key + "\" is not a whole number from " + std::to_string(min) + " to "
                             + std::to_string(max));
    return int(*number);
}

// Picks the files, scans each for damaged values, then registers its tensors. The file objects are
// kept because the views refer to their data.
TensorSet::TensorSet(const std::string& folder) : m_folder(folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    // extension() gives the last suffix only, so a name ending in ".fp16.safetensors" is collected
    // here as well.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".safetensors")
            paths.push_back(entry.path().string());
    if (error || paths.empty())
        throw ModelFileError("no .safetensors files in " + folder);
    // A folder with both the full and the 16-bit file of the same weights uses the 16-bit one.
    if (paths.size() > 1) {
        auto half = std::find_if(paths.begin(), paths.end(),
                                 [](const std::string& p) { return p.ends_with(".fp16.safetensors"); });
        if (half != paths.end())
            paths = {*half};
    }
    // Directory order is unspecified; sorting makes the load order, and which error shows first,
    // repeatable.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        auto file = std::make_unique<SafeTensorsFile>(path);
        // Every weight once: a NaN or an infinity in one convolution would still paint an image.
        if (const auto damaged = file->firstNonFinite())
            throw ModelFileError("the model's weights are damaged: " + *damaged + " holds a value that is not a finite number");
        for (const auto& [name, view] : file->tensors()) {
            // Names must be unique across all the loaded files, as a lookup has no way to choose
            // between two.
            if (!m_tensors.emplace(name, view).second)
                throw ModelFileError("the tensor " + name + " appears twice in " + folder);
            m_bytes += int64_t(view.bytes);
        }
        m_files.push_back(std::move(file));
    }
}

// The type is checked on lookup rather than on load, so this check lets an integer tensor that
// nobody asks for stay in the file.
const TensorView& TensorSet::find(const std::string& name) const
{
    auto it = m_tensors.find(name);
    if (it == m_tensors.end())
        throw ModelFileError("the model files in " + m_folder + " lack the tensor " + name);
    const DType type = it->second.dtype;
    if (type != DType::F16 && type != DType::BF16 && type != DType::F32)
        throw ModelFileError("the tensor " + name + " is " + dtypeName(type) + ", not a float of 16 or 32 bits");
    return it->second;
}

const TensorView& TensorSet::tensor(const std::string& name, std::initializer_list<int64_t> shape) const
{
    const TensorView& t = find(name);
    // This form of std::equal also compares the lengths, so 320 does not match 320×1.
    if (!std::equal(t.shape.begin(), t.shape.end(), shape.begin(), shape.end()))
        throw ModelFileError("the tensor " + name + " has the shape " + shapeText(t.shape) + ", not "
                             + shapeText(std::vector<int64_t>(shape)));
    return t;
}

// Views a tensor as rows × cols without copying, folding all dimensions after the first into the
// columns: 320×4×3×3 fits 320 rows and 36 columns.
HalfMatrix TensorSet::matrix(const std::string& name, int64_t rows, int64_t cols) const
{
    const TensorView& t = find(name);
    int64_t trailing = 1;
    for (size_t i = 1; i < t.shape.size(); ++i)
        trailing *= t.shape[i];
    // The dimension count comes first because shape[0] may not exist. A one-dimensional tensor is
    // refused even when cols is 1. The upper limits protect the casts to int below.
    if (t.shape.size() < 2 || t.shape[0] != rows || trailing != cols || rows > INT32_MAX || cols > INT32_MAX)
        throw ModelFileError("the tensor " + name + " has the shape " + shapeText(t.shape) + ", not "
                             + shapeText({rows, cols}));
    HalfMatrix m;
    m.data = t.data;
    m.format = t.dtype == DType::F32 ? HalfMatrix::Format::F32
               : t.dtype == DType::BF16 ? HalfMatrix::Format::BF16
                                        : HalfMatrix::Format::F16;
    m.rows = int(rows);
    m.cols = int(cols);
    return m;
}

// Checks the exact shape before folding it, so a 320×36 tensor cannot pass for 320×4×3×3.
HalfMatrix TensorSet::matrix(const std::string& name, std::initializer_list<int64_t> shape) const
{
    tensor(name, shape);
    int64_t cols = 1;
    for (auto it = shape.begin() + 1; it != shape.end(); ++it)
        cols *= *it;
    return matrix(name, *shape.begin(), cols);
}

// Returns a converted copy, which unlike a matrix view stays valid after the set is gone. The
// finite check runs on the converted values.
std::vector<float> TensorSet::floats(const std::string& name, std::initializer_list<int64_t> shape) const
{
    std::vector<float> values = toFloats(tensor(name, shape));
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
        throw ModelFileError("the model's weights are damaged: " + name + " holds a value that is not a finite number");
    return values;
}

} // namespace wyvra::llm::diffusion
