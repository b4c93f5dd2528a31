/*
 * Turns JSON text into in-memory data and throws TokenizerError for what it refuses. For
 * tokenizer.json the parser reports one event at a time, and the handler's current mode decides
 * whether a value joins the tree in `rest` or is appended to the flat vocab or merges list.
 * Containers in the tree get a stack frame, while the flat ones only change the mode, so the start
 * and end handlers must be changed together. Other files go through the library's own tree parser
 * under the same depth limit.
 */
#include "llm/tokenizer/TokenizerJson.h"

#include "llm/tokenizer/TokenizerError.h"

namespace wyvra::llm {

namespace {

// Builds the JSON tree as nlohmann's own parser would, except for model.vocab and model.merges.
class TokenizerSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TokenizerSax(TokenizerJson& out) : m_out(out) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return m_mode == Mode::Vocab ? vocabEntry(v) : value(v); }
    bool number_unsigned(number_unsigned_t v) override
    {
        // An id past INT64_MAX is stored as -1, so it cannot wrap in the conversion. Ids are not
        // range-checked here, and negative ones are stored as they come.
        return m_mode == Mode::Vocab ? vocabEntry(v > uint64_t(INT64_MAX) ? -1 : int64_t(v)) : value(v);
    }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool binary(binary_t& v) override { return value(nlohmann::json::binary(std::move(v))); }

    bool string(string_t& v) override
    {
        // The search starts at index 1, so the left part has at least one byte. The first space
        // found splits the text: "a b c" gives "a" and "b c", while "ab" or " a" throws.
        if (m_mode == Mode::Merges) {
            // "left right", the older form.
            const std::size_t space = v.find(' ', 1);
            if (space == std::string::npos) throw TokenizerError("malformed merge in tokenizer.json");
            m_out.merges.emplace_back(v.substr(0, space), v.substr(space + 1));
            return true;
        }
        if (m_mode == Mode::MergePair) {
            // The counter picks the half to fill: 0 is the left, 1 the right. A third string is
            // refused here, a missing one in end_array().
            if (m_pairParts == 2) throw TokenizerError("malformed merge in tokenizer.json");
            (m_pairParts++ == 0 ? m_out.merges.back().first : m_out.merges.back().second) = std::move(v);
            return true;
        }
        if (m_mode != Mode::Tree) throw TokenizerError("malformed vocabulary in tokenizer.json");
        return value(std::move(v));
    }

    bool key(string_t& v) override
    {
        m_key = std::move(v);
        return true;
    }

    // The vocabulary gets no frame, so its entries never reach slot(). Only an object directly
    // under the model is taken this way; a "vocab" of another type stays in the tree and leaves
    // hasVocab false.
    bool start_object(std::size_t) override
    {
        enter();
        if (m_mode != Mode::Tree) throw TokenizerError("malformed vocabulary or merges in tokenizer.json");
        if (inModel() && m_key == "vocab") {
            m_mode = Mode::Vocab;
            m_out.hasVocab = true;
            return true;
        }
        // Must be worked out before the push: a stack of one means that the document's root is the
        // parent, so a "model" key deeper down does not count.
        const bool model = m_stack.size() == 1 && m_key == "model";
        m_stack.push_back({&slot(nlohmann::json::object()), model});
        return true;
    }

    bool end_object() override
    {
        // enter() counted this object whatever the mode, so the depth drops first. The vocabulary
        // pushed no frame, and popping one here would close the model object too early.
        --m_depth;
        if (m_mode == Mode::Vocab) {
            m_mode = Mode::Tree;
            return true;
        }
        m_stack.pop_back();
        return true;
    }

    bool start_array(std::size_t) override
    {
        enter();
        // An array inside the merges is the ["left", "right"] form. The empty pair added here is
        // filled by string().
        if (m_mode == Mode::Merges) {
            m_mode = Mode::MergePair;
            m_pairParts = 0;
            m_out.merges.emplace_back();
            return true;
        }
        if (m_mode != Mode::Tree) throw TokenizerError("malformed vocabulary or merges in tokenizer.json");
        if (inModel() && m_key == "merges") {
            m_mode = Mode::Merges;
            m_out.hasMerges = true;
            return true;
        }
        m_stack.push_back({&slot(nlohmann::json::array()), false});
        return true;
    }

    // Unwinds one level at a time: MergePair returns to Merges, Merges to Tree, and only a tree
    // array has a frame to pop.
    bool end_array() override
    {
        --m_depth;
        if (m_mode == Mode::MergePair) {
            if (m_pairParts != 2) throw TokenizerError("malformed merge in tokenizer.json");
            m_mode = Mode::Merges;
            return true;
        }
        if (m_mode == Mode::Merges) {
            m_mode = Mode::Tree;
            return true;
        }
        m_stack.pop_back();
        return true;
    }

    // Throws instead of returning false. The other handlers return true or throw as well, which is
    // why parse() can ignore the result of sax_parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        throw TokenizerError("tokenizer.json is not valid JSON");
    }

private:
    enum class Mode { Tree, Vocab, Merges, MergePair };
    // `node` points into the tree under `rest` and owns nothing. It stays valid because a parent
    // receives no new element until its open child has ended and been popped.
    struct Frame {
        nlohmann::json* node;
        bool model;
    };

    void enter()
    {
        if (++m_depth > kMaxJsonDepth) throw TokenizerError("tokenizer.json is nested too deeply");
    }

    bool inModel() const { return !m_stack.empty() && m_stack.back().model && m_stack.back().node->is_object(); }

    // Where the next value goes: the document itself, the open object's current key or the end
    // of the open array.
    nlohmann::json& slot(nlohmann::json&& v)
    {
        if (m_stack.empty()) {
            m_out.rest = std::move(v);
            return m_out.rest;
        }
        nlohmann::json& parent = *m_stack.back().node;
        if (parent.is_object()) {
            // A repeated key overwrites the earlier value, whereas repeated vocabulary entries are
            // all kept, in file order.
            nlohmann::json& entry = parent[m_key];
            entry = std::move(v);
            return entry;
        }
        parent.push_back(std::move(v));
        return parent.back();
    }

    bool value(nlohmann::json&& v)
    {
        // Catches scalars out of place, such as a null or fractional id in the vocabulary or a
        // number among the merges.
        if (m_mode != Mode::Tree) throw TokenizerError("malformed vocabulary or merges in tokenizer.json");
        slot(std::move(v));
        return true;
    }

    bool vocabEntry(int64_t id)
    {
        // Moving the key out is fine because key() assigns a new one before the next entry.
        m_out.vocab.emplace_back(std::move(m_key), id);
        return true;
    }

    TokenizerJson& m_out;
    std::vector<Frame> m_stack;
    std::string m_key;
    Mode m_mode = Mode::Tree;
    int m_pairParts = 0;
    int m_depth = 0;
};

}  // namespace

TokenizerJson TokenizerJson::parse(std::string_view text)
{
    TokenizerJson result;
    TokenizerSax sax(result);
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
    return result;
}

nlohmann::json parseTokenizerFile(std::string_view text, const char* name)
{
    const nlohmann::json::parser_callback_t limitDepth = [name](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The depth passed in leaves out the container being opened, while enter() has already
        // counted it. So >= here and > there set the same limit: 32 levels pass and the 33rd
        // throws.
        const bool opens = event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) throw TokenizerError(std::string(name) + " is nested too deeply");
        return true;
    };
    try {
        return nlohmann::json::parse(text, limitDepth);
    } catch (const nlohmann::json::exception&) {
        throw TokenizerError(std::string(name) + " is not valid JSON");
    }
}

int64_t integerIn(const nlohmann::json& value, int64_t min, int64_t max, const std::string& what)
{
    bool inRange = false;
    int64_t result = 0;
    // Unsigned comes first because is_number_integer() is also true for unsigned values. The
    // INT64_MAX test must precede the casts, or a huge value would wrap to a negative one. Floats
    // match neither branch, so even 3.0 is refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        inRange = v <= uint64_t(INT64_MAX) && int64_t(v) >= min && int64_t(v) <= max;
        result = inRange ? int64_t(v) : 0;
    } else if (value.is_number_integer()) {
        result = value.get<int64_t>();
        inRange = result >= min && result <= max;
    }
    if (!inRange)
        throw TokenizerError(what + " in tokenizer.json is not a whole number from " + std::to_string(min) + " to "
                             + std::to_string(max));
    return result;
}

}  // namespace wyvra::llm
