#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

class TokenizerData;

// A model's tokenizer, read from its folder: tokenizer.json (BPE, byte-level or with byte
// fallback), tokenizer_config.json (special tokens, chat template) and chat_template.jinja.
// Immutable once loaded and safe to share between threads.
class Tokenizer final {
public:
    // Throws TokenizerError when the files are missing, malformed or of an unknown kind.
    static std::unique_ptr<Tokenizer> load(const std::filesystem::path& folder);
    // The same from the files' contents; configJson and chatTemplate may be empty.
    static std::unique_ptr<Tokenizer> fromJson(std::string_view tokenizerJson, std::string_view configJson = {},
                                               std::string_view chatTemplate = {});

    ~Tokenizer();

    // Token ids of text. Added and special tokens written in the text become their ids;
    // addSpecialTokens adds what the tokenizer puts around a text of its own (e.g. BOS).
    // Invalid UTF-8 in text is read as U+FFFD.
    std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens = false) const;

    // Text of ids; bytes that do not form UTF-8 become U+FFFD.
    std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens = false) const;

    // Decodes one token at a time and hands out only whole characters: the bytes of a
    // character split over several tokens wait until it is complete.
    class StreamDecoder final {
    public:
        // Text that is complete after this token (often empty while a character is pending).
        std::string push(int32_t id);
        // What is still pending, invalid bytes as U+FFFD; the stream starts over.
        std::string finish();

    private:
        friend class Tokenizer;
        StreamDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens);

        const Tokenizer* m_tokenizer;
        bool m_skipSpecialTokens;
        bool m_first = true;
        std::size_t m_strippedAtStart = 0;
        std::string m_pending;
    };
    StreamDecoder streamDecoder(bool skipSpecialTokens = true) const;

    int32_t vocabularySize() const;
    std::optional<int32_t> idOf(std::string_view token) const;
    // The token's text as the vocabulary writes it, empty for an unknown id.
    std::string tokenText(int32_t id) const;
    bool isSpecial(int32_t id) const;

    // From tokenizer_config.json; empty when the folder names none.
    const std::string& bosToken() const;
    const std::string& eosToken() const;
    std::optional<int32_t> bosTokenId() const;
    std::optional<int32_t> eosTokenId() const;
    // chat_template.jinja when the folder has one, else tokenizer_config.json's template.
    const std::string& chatTemplate() const;

private:
    explicit Tokenizer(std::unique_ptr<TokenizerData> data);
    // Appends the bytes of one token; false when it is skipped.
    bool appendTokenBytes(int32_t id, bool skipSpecialTokens, bool first, std::string& out) const;

    std::unique_ptr<TokenizerData> m_data;
};

}  // namespace wyvra::llm
