/*
 * Builds a tokenizer from a model folder's JSON files and converts text to token ids and back.
 * Loading fills one TokenizerData, which the const methods then read without changing it. Encoding
 * cleans the text, cuts out added tokens, normalises the rest, cuts out a second set of added
 * tokens, and hands the remaining words to the BPE model. Decoding goes through StreamDecoder,
 * which holds back bytes until they form whole UTF-8 characters. Added tokens are looked up before
 * the model's vocabulary in both directions.
 */
#include "llm/tokenizer/Tokenizer.h"

#include "llm/tokenizer/AddedTokens.h"
#include "llm/tokenizer/BpeModel.h"
#include "llm/tokenizer/Normalizer.h"
#include "llm/tokenizer/PreTokenizer.h"
#include "llm/tokenizer/TokenDecoder.h"
#include "llm/tokenizer/TokenizerError.h"
#include "llm/tokenizer/TokenizerJson.h"
#include "llm/tokenizer/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <unordered_map>

namespace wyvra::llm {

// Everything loading produces, kept in one object behind a pointer so that the types used here
// stay out of the Tokenizer header. Tokenizer::fromJson fills it.
class TokenizerData {
public:
    Normalizer normalizer;
    PreTokenizer preTokenizer;
    BpeModel model;
    TokenDecoder decoder;
    // Matched against the cleaned text before normalisation, so these tokens are found exactly as
    // the user wrote them.
    AddedTokenMatcher rawAddedTokens;
    // Matched after normalisation, in the stretches between raw matches. Stays empty when the
    // normalizer is the identity, since one pass is then enough.
    AddedTokenMatcher normalizedAddedTokens;
    // First place to look when an id is decoded; it holds the special flag and the plain text of
    // the token.
    std::unordered_map<int32_t, AddedToken> addedById;
    // The transparent hash and comparison let idOf search with a string_view, without building a
    // string.
    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> addedByContent;
    // What encode puts before and after a text when asked to add special tokens.
    std::vector<int32_t> prefix;
    std::vector<int32_t> suffix;
    std::string bosToken;
    std::string eosToken;
    std::string chatTemplate;
};

namespace {

std::string readFile(const std::filesystem::path& path)
{
    // Opening at the end makes tellg give the file's size, which is why seekg has to go back to
    // the start before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw TokenizerError("cannot read " + path.filename().string());
    // Read in one piece: the large vocabularies' files run to tens of megabytes.
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size())))
        throw TokenizerError("cannot read " + path.filename().string());
    return content;
}

// A special token in tokenizer_config.json is a text or an object with its "content".
std::string tokenName(const nlohmann::json& config, const char* key)
{
    // A missing key, a null and any other shape all give an empty name, which bosTokenId and
    // eosTokenId read as no token.
    const auto it = config.find(key);
    if (it == config.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object() && it->contains("content")) return it->at("content").get<std::string>();
    return {};
}

std::string templateText(const nlohmann::json& config)
{
    const auto it = config.find("chat_template");
    if (it == config.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array()) {
        // Named templates: the default one, else the first.
        for (const auto& entry : *it)
            if (entry.value("name", "") == "default") return entry.value("template", "");
        // An empty list falls through to the empty result below, the same as having no template.
        if (!it->empty()) return it->front().value("template", "");
    }
    return {};
}

// idLimit itself is excluded: with a limit of 2296 the largest id accepted is 2295.
int32_t tokenId(const nlohmann::json& value, int32_t idLimit, const char* what)
{
    return static_cast<int32_t>(integerIn(value, 0, idLimit - 1, what));
}

// Reads the template for a single text. Special tokens listed before the first Sequence item go to
// the prefix and those after it to the suffix, so a start token, Sequence and an end token give
// one id on each side.
void readTemplateProcessing(const nlohmann::json& processor, int32_t idLimit, TokenizerData& data)
{
    // value returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the function.
    const auto& specials = processor.value("special_tokens", nlohmann::json::object());
    bool beforeSequence = true;
    for (const auto& item : processor.at("single")) {
        if (item.contains("Sequence")) {
            beforeSequence = false;
            continue;
        }
        const std::string name = item.at("SpecialToken").at("id").get<std::string>();
        if (!specials.contains(name)) throw TokenizerError("post-processor names an unknown special token: " + name);
        // One special token may stand for several ids, which are added in their listed order.
        for (const auto& id : specials.at(name).at("ids"))
            (beforeSequence ? data.prefix : data.suffix).push_back(tokenId(id, idLimit, "a post-processor's token id"));
    }
}

// Collects the ids that encode puts around a text. Processors inside a Sequence add to the same
// prefix and suffix, one after another.
void readPostProcessor(const nlohmann::json& processor, int32_t idLimit, TokenizerData& data)
{
    if (processor.is_null()) return;
    const std::string type = processor.value("type", "");
    if (type == "Sequence") {
        for (const auto& inner : processor.at("processors")) readPostProcessor(inner, idLimit, data);
    } else if (type == "TemplateProcessing") {
        readTemplateProcessing(processor, idLimit, data);
    } else if (type == "RobertaProcessing" || type == "BertProcessing") {
        // cls and sep are pairs of text and id, so index 1 is the id.
        data.prefix.push_back(tokenId(processor.at("cls").at(1), idLimit, "a post-processor's token id"));
        data.suffix.push_back(tokenId(processor.at("sep").at(1), idLimit, "a post-processor's token id"));
    } else if (type != "ByteLevel") {
        // ByteLevel is let through without effect because it adds no ids. An unknown kind fails
        // the load, as ignoring it could leave out tokens the model expects.
        throw TokenizerError("unsupported post-processor: " + type);
    }
}

}  // namespace

// Only tokenizer.json has to exist. A missing config or template file is passed on as an empty
// string, which fromJson treats as absent.
std::unique_ptr<Tokenizer> Tokenizer::load(const std::filesystem::path& folder)
{
    const auto tokenizerPath = folder / "tokenizer.json";
    if (!std::filesystem::exists(tokenizerPath)) throw TokenizerError("the model folder has no tokenizer.json");
    const std::string tokenizerJson = readFile(tokenizerPath);
    const auto configPath = folder / "tokenizer_config.json";
    const std::string configJson = std::filesystem::exists(configPath) ? readFile(configPath) : std::string();
    const auto templatePath = folder / "chat_template.jinja";
    const std::string chatTemplate = std::filesystem::exists(templatePath) ? readFile(templatePath) : std::string();
    return fromJson(tokenizerJson, configJson, chatTemplate);
}

// The order of the steps matters. The id limit comes first because the model, post-processor and
// added tokens are checked against it, and the normalizer and model must be in place before the
// added tokens are sorted and registered. BOS and EOS are looked up last, once the model has been
// given the added tokens.
std::unique_ptr<Tokenizer> Tokenizer::fromJson(std::string_view tokenizerJson, std::string_view configJson,
                                               std::string_view chatTemplate)
{
    auto data = std::make_unique<TokenizerData>();
    TokenizerJson parts = TokenizerJson::parse(tokenizerJson);
    // Refers into parts, which therefore has to live as long as this reference is used.
    const nlohmann::json& tokenizer = parts.rest;
    const nlohmann::json config = configJson.empty() ? nlohmann::json::object()
                                                     : parseTokenizerFile(configJson, "tokenizer_config.json");
    try {
        if (!tokenizer.is_object() || !tokenizer.contains("model")) throw TokenizerError("tokenizer.json has no model");
        const nlohmann::json addedTokens = tokenizer.value("added_tokens", nlohmann::json::array());
        if (!addedTokens.is_array()) throw TokenizerError("tokenizer.json's added tokens are not a list");
        // Every id must fit what the file lists. Vocabularies leave a few ids unused, never as many
        // as they use; a bound by the file's own size keeps a small file from claiming a huge table.
        const auto listed = static_cast<int64_t>(parts.vocab.size() + addedTokens.size());
        // 1000 vocabulary entries and 20 added tokens give 2 * 1020 + 256 = 2296. The sum is done
        // in 64 bits and capped before the cast, so a huge list cannot overflow it.
        const auto idLimit = static_cast<int32_t>(std::min<int64_t>(2 * listed + 256, INT32_MAX));
        data->normalizer = Normalizer::fromJson(tokenizer.value("normalizer", nlohmann::json()));
        data->preTokenizer = PreTokenizer::fromJson(tokenizer.value("pre_tokenizer", nlohmann::json()));
        data->model = BpeModel::fromJson(tokenizer.at("model"), parts, idLimit);
        data->decoder = TokenDecoder::fromJson(tokenizer.value("decoder", nlohmann::json()));
        readPostProcessor(tokenizer.value("post_processor", nlohmann::json()), idLimit, *data);

        for (const auto& entry : addedTokens) {
            AddedToken token;
            token.id = tokenId(entry.at("id"), idLimit, "an added token's id");
            token.content = entry.at("content").get<std::string>();
            token.special = entry.value("special", false);
            // When the file does not say, a special token is matched in the raw text and an
            // ordinary one in the normalised text.
            token.normalized = entry.value("normalized", !token.special);
            token.lstrip = entry.value("lstrip", false);
            token.rstrip = entry.value("rstrip", false);
            token.singleWord = entry.value("single_word", false);
            (token.normalized && !data->normalizer.isIdentity() ? data->normalizedAddedTokens : data->rawAddedTokens).add(token);
            data->model.addToken(token.id, token.content);
            // emplace keeps the existing entry, so the first of two added tokens with the same
            // content wins here, as does the first with the same id below.
            data->addedByContent.emplace(token.content, token.id);
            // The move has to be the last use of token, since the lines above still read its
            // content.
            data->addedById.emplace(token.id, std::move(token));
        }

        data->bosToken = tokenName(config, "bos_token");
        data->eosToken = tokenName(config, "eos_token");
        // With any post-processor present, even one that adds no ids, the add_bos_token and
        // add_eos_token flags are not read.
        if (tokenizer.value("post_processor", nlohmann::json()).is_null()) {
            // No post-processor: the config says whether a text starts or ends with BOS/EOS.
            const auto bos = data->model.idOf(data->bosToken);
            const auto eos = data->model.idOf(data->eosToken);
            // The flag alone is not enough: a BOS token that the model has no id for adds nothing.
            if (config.value("add_bos_token", false) && bos) data->prefix.push_back(*bos);
            if (config.value("add_eos_token", false) && eos) data->suffix.push_back(*eos);
        }
        // A template passed in separately takes precedence over the one in the config.
        data->chatTemplate = chatTemplate.empty() ? templateText(config) : std::string(chatTemplate);
    } catch (const nlohmann::json::exception& error) {
        // Missing keys and values of the wrong type surface as JSON exceptions, also from the
        // helpers above. Callers then have just TokenizerError to handle for them.
        throw TokenizerError(std::string("tokenizer files are malformed: ") + error.what());
    }
    return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(data)));
}

Tokenizer::Tokenizer(std::unique_ptr<TokenizerData> data) : m_data(std::move(data)) {}
// Defined here because destroying the unique_ptr needs the complete TokenizerData, which the
// header does not have.
Tokenizer::~Tokenizer() = default;

// Two nested splits keep added tokens whole: the outer one works on the cleaned text, the inner
// one on each normalised stretch between its matches. Text that neither claims is cut into words
// and encoded. The ids are appended in text order, between the optional prefix and suffix.
std::vector<int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const
{
    const TokenizerData& data = *m_data;
    std::vector<int32_t> ids;
    if (addSpecialTokens) ids = data.prefix;

    // The regex splitter needs valid UTF-8, so the input is repaired before anything is matched.
    const std::string clean = utf8::sanitized(text);
    std::vector<std::string> words;
    for (const TextPiece& raw : data.rawAddedTokens.split(clean)) {
        if (raw.token) {
            ids.push_back(*raw.token);
            continue;
        }
        const std::string normalized = data.normalizer.apply(raw.text);
        for (const TextPiece& piece : data.normalizedAddedTokens.split(normalized)) {
            if (piece.token) {
                ids.push_back(*piece.token);
                continue;
            }
            // split appends to the list, so without this the words of earlier pieces would be
            // encoded again. Reusing the vector also saves allocations.
            words.clear();
            data.preTokenizer.split(piece.text, words);
            for (const std::string& word : words) data.model.encodeWord(word, ids);
        }
    }

    if (addSpecialTokens) ids.insert(ids.end(), data.suffix.begin(), data.suffix.end());
    return ids;
}

// Returns false when the id gives nothing to decode: a skipped special token, an id without a
// token, or an empty token. push relies on this to know whether the first token of the output has
// been seen.
bool Tokenizer::appendTokenBytes(int32_t id, bool skipSpecialTokens, bool first, std::string& out) const
{
    const auto added = m_data->addedById.find(id);
    if (added != m_data->addedById.end()) {
        if (skipSpecialTokens && added->second.special) return false;
        m_data->decoder.appendToken(added->second.content, true, first, out);
        return true;
    }
    const std::string* token = m_data->model.tokenOf(id);
    if (!token || token->empty()) return false;
    m_data->decoder.appendToken(*token, false, first, out);
    return true;
}

// Runs the same stream decoder a caller would use token by token, so both ways give the same text.
// finish adds whatever bytes are still held back at the end.
std::string Tokenizer::decode(std::span<const int32_t> ids, bool skipSpecialTokens) const
{
    StreamDecoder stream(*this, skipSpecialTokens);
    std::string text;
    for (const int32_t id : ids) text += stream.push(id);
    return text + stream.finish();
}

// Keeps a plain pointer to the tokenizer, which therefore has to outlive the stream decoder.
Tokenizer::StreamDecoder::StreamDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens)
    : m_tokenizer(&tokenizer), m_skipSpecialTokens(skipSpecialTokens)
{
}

std::string Tokenizer::StreamDecoder::push(int32_t id)
{
    // m_first stays true while ids are skipped, so a hidden BOS does not use up the treatment
    // meant for the first visible token.
    if (m_tokenizer->appendTokenBytes(id, m_skipSpecialTokens, m_first, m_pending)) m_first = false;
    const TokenDecoder& decoder = m_tokenizer->m_data->decoder;
    const std::string& strip = decoder.leadingStripText();
    // The count carries over between calls. With a limit of 2 and a space to strip, pushing a lone
    // space and then a space followed by "a" removes one space each time and leaves "a".
    while (m_strippedAtStart < decoder.leadingStrip() && !strip.empty() && m_pending.starts_with(strip)) {
        m_pending.erase(0, strip.size());
        ++m_strippedAtStart;
    }
    // Bytes left over mean the output has begun. Filling the count ends the stripping, or a later
    // token that starts with the same text would lose it.
    if (!m_pending.empty()) m_strippedAtStart = decoder.leadingStrip();

    const std::size_t complete = utf8::completePrefixLength(m_pending);
    // Nothing is ready, either because no bytes are pending or because they are just the beginning
    // of a character. They stay in m_pending for the next token to complete.
    if (complete == 0) return {};
    std::string text = utf8::sanitized(std::string_view(m_pending).substr(0, complete));
    m_pending.erase(0, complete);
    return text;
}

// Bytes of a character that was never completed go through sanitized instead of being held any
// longer. The state is then reset, so the same object can decode another output.
std::string Tokenizer::StreamDecoder::finish()
{
    std::string text = utf8::sanitized(m_pending);
    m_pending.clear();
    m_first = true;
    m_strippedAtStart = 0;
    return text;
}

Tokenizer::StreamDecoder Tokenizer::streamDecoder(bool skipSpecialTokens) const
{
    return StreamDecoder(*this, skipSpecialTokens);
}

int32_t Tokenizer::vocabularySize() const { return m_data->model.size(); }

// An added token wins over a vocabulary entry with the same text.
std::optional<int32_t> Tokenizer::idOf(std::string_view token) const
{
    const auto added = m_data->addedByContent.find(token);
    if (added != m_data->addedByContent.end()) return added->second;
    return m_data->model.idOf(token);
}

// Gives the stored spelling, without the decoder's steps, so a vocabulary token may still show
// byte-level or metaspace characters. An id without a token gives an empty string.
std::string Tokenizer::tokenText(int32_t id) const
{
    const auto added = m_data->addedById.find(id);
    if (added != m_data->addedById.end()) return added->second.content;
    const std::string* token = m_data->model.tokenOf(id);
    return token ? *token : std::string();
}

// The flag exists for added tokens alone; an id found just in the vocabulary, or nowhere, is not
// special.
bool Tokenizer::isSpecial(int32_t id) const
{
    const auto added = m_data->addedById.find(id);
    return added != m_data->addedById.end() && added->second.special;
}

const std::string& Tokenizer::bosToken() const { return m_data->bosToken; }
const std::string& Tokenizer::eosToken() const { return m_data->eosToken; }

// Empty in two cases: the config names no such token, or the name has no id.
std::optional<int32_t> Tokenizer::bosTokenId() const
{
    return m_data->bosToken.empty() ? std::nullopt : idOf(m_data->bosToken);
}

std::optional<int32_t> Tokenizer::eosTokenId() const
{
    return m_data->eosToken.empty() ? std::nullopt : idOf(m_data->eosToken);
}

// Empty when neither a separate template nor the config supplied one.
const std::string& Tokenizer::chatTemplate() const { return m_data->chatTemplate; }

}  // namespace wyvra::llm
