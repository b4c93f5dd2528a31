/*
 * Tests Tokenizer on small tokenizer.json documents built in memory, so that expected ids can be
 * worked out by hand. Two builders supply the working files: one byte-level, where an id below 256
 * is the byte itself, and one that marks spaces with U+2581 and falls back to byte tokens. The
 * first tests cover merging, added tokens, decoding, streaming and loading from a folder. The
 * later ones break or inflate one part of a working document and expect a TokenizerError whose
 * message names the cause, along with documents close to those limits that must still load.
 */
#include "llm/tokenizer/ByteLevel.h"
#include "llm/tokenizer/Tokenizer.h"
#include "llm/tokenizer/TokenizerError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using wyvra::llm::Tokenizer;
using wyvra::llm::TokenizerError;
using nlohmann::json;

namespace {

// A byte-level tokenizer whose vocabulary is the 256 byte characters (id = byte) plus the
// merged tokens given, ids from 256 on in the order given.
json byteLevelTokenizer(const std::vector<std::pair<std::string, std::string>>& merges, json addedTokens = json::array())
{
    json vocab = json::object();
    const auto& chars = wyvra::llm::byteLevel::charOfByte();
    for (int byte = 0; byte < 256; ++byte) vocab[chars[byte]] = byte;
    json mergeList = json::array();
    int next = 256;
    for (const auto& [left, right] : merges) {
        const std::string l = wyvra::llm::byteLevel::encode(left);
        const std::string r = wyvra::llm::byteLevel::encode(right);
        // The rank of a merge is its place in this list. The byte-level form spells a space as a
        // visible character, so the one plain space in the entry can only be the separator, even
        // for a merge such as "a" with " ".
        mergeList.push_back(l + " " + r);
        // A merge whose result is already in the vocabulary takes no new id, so ids and list
        // positions drift apart after such a duplicate.
        if (!vocab.contains(l + r)) vocab[l + r] = next++;
    }
    // The Split pattern keeps one leading space with the word after it, so "a b" becomes "a" and "
    // b". The ByteLevel step then just maps bytes to their characters, because use_regex is off
    // and the splitting is already done.
    return {
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           {{{"type", "Split"}, {"pattern", {{"Regex", R"( ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"}}}, {"behavior", "Isolated"}, {"invert", false}},
            {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}}}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"added_tokens", addedTokens},
    };
}

// A SentencePiece-style tokenizer: spaces become "▁", unknown characters fall back to bytes.
json metaspaceTokenizer()
{
    // Ids 0 to 6 are the named tokens and the byte tokens follow from 7, so byte 0xC3 has id 7 +
    // 195 = 202.
    json vocab = {{"<unk>", 0}, {"<s>", 1}, {"\xE2\x96\x81", 2}, {"h", 3}, {"i", 4}, {"hi", 5}, {"\xE2\x96\x81hi", 6}};
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        // The name takes six characters, as in <0xC3>, and the terminator a seventh, which fits
        // the buffer.
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        vocab[name] = 7 + byte;
    }
    // Merges are written here as pairs, whereas the byte-level builder writes strings with a
    // space, so both notations get read. There is no pre_tokenizer, so merges may run over the
    // whole normalised text. The template puts <s> before the sequence when special tokens are
    // asked for.
    return {
        {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\xE2\x96\x81"}}},
        {"model",
         {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array({json::array({"h", "i"}), json::array({"\xE2\x96\x81", "hi"})})},
          {"byte_fallback", true}, {"unk_token", "<unk>"}}},
        {"decoder",
         {{"type", "Sequence"},
          {"decoders",
           {{{"type", "Replace"}, {"pattern", {{"String", "\xE2\x96\x81"}}}, {"content", " "}}, {{"type", "ByteFallback"}}, {{"type", "Fuse"}}}}}},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single", {{{"SpecialToken", {{"id", "<s>"}}}}, {{"Sequence", {{"id", "A"}}}}}},
          {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {1}}}}}}}},
        {"added_tokens", {{{"id", 1}, {"content", "<s>"}, {"special", true}}}},
    };
}

// Goes through the dumped text rather than handing over the JSON values, so parsing is part of
// what the tests exercise.
std::unique_ptr<Tokenizer> load(const json& tokenizer, const json& config = json::object())
{
    return Tokenizer::fromJson(tokenizer.dump(), config.dump());
}

std::vector<int32_t> bytesOf(std::string_view text)
{
    std::vector<int32_t> ids;
    // Where char is signed, a byte from 0x80 up would become a negative id without the cast.
    for (const char c : text) ids.push_back(static_cast<unsigned char>(c));
    return ids;
}

TEST(Tokenizer, MergesTheBestRankedPairFirstAndTheLeftmostOnTies)
{
    // Ranks: "b c" before "a b", so "abc" becomes a + bc, then abc.
    const auto tokenizer = load(byteLevelTokenizer({{"b", "c"}, {"a", "b"}, {"a", "bc"}, {"x", "x"}}));
    // Id 256 is "bc", the first merge listed. In "abc" it wins by rank; had "ab" been joined
    // first, the result would stop at ab and c, since no merge joins those two. In "xxxxx" all
    // pairs have equal rank, and taking the leftmost first leaves the single x at the end.
    const int32_t ab = 257, abc = 258, xx = 259;
    struct Case {
        std::string text;
        std::vector<int32_t> ids;
    } cases[] = {
        {"abc", {abc}},
        {"ab", {ab}},
        {"abab", {ab, ab}},
        {"xxx", {xx, 'x'}},
        {"xxxxx", {xx, xx, 'x'}},
        {"cab", {'c', ab}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.text;
}

TEST(Tokenizer, SplitsWordsBeforeMergingSoMergesNeverCrossThem)
{
    // "a " gets id 256 and the better rank, " b" gets 257. Merging across the whole text would
    // therefore give 256 and 'b' instead of the ids expected below.
    const auto tokenizer = load(byteLevelTokenizer({{"a", " "}, {" ", "b"}}));
    // "a b" is the words "a" and " b": the pair "a " is never looked at.
    EXPECT_EQ(tokenizer->encode("a b"), (std::vector<int32_t>{'a', 257}));
}

TEST(Tokenizer, FindsAddedTokensLongestFirstWithTheirStripRules)
{
    // The content of 301 starts with that of 300, which makes the longest match matter. With
    // lstrip the token swallows the spaces before it, with rstrip those after it, so "x  [L]"
    // yields no id for its two spaces. The single_word token must not match inside "swordfish",
    // where letters stand on both sides.
    const json added = {
        {{"id", 300}, {"content", "<|a|>"}, {"special", true}},
        {{"id", 301}, {"content", "<|a|><|b|>"}, {"special", true}},
        {{"id", 302}, {"content", "[L]"}, {"special", false}, {"lstrip", true}, {"normalized", false}},
        {{"id", 303}, {"content", "[R]"}, {"special", false}, {"rstrip", true}, {"normalized", false}},
        {{"id", 304}, {"content", "word"}, {"special", false}, {"single_word", true}, {"normalized", false}},
    };
    const auto tokenizer = load(byteLevelTokenizer({}, added));
    struct Case {
        std::string text;
        std::vector<int32_t> ids;
    } cases[] = {
        {"<|a|><|b|>", {301}},
        {"<|a|><|a|>", {300, 300}},
        {"x  [L]", {'x', 302}},
        {"[R]  y", {303, 'y'}},
        {"a word here", {'a', ' ', 304, ' ', 'h', 'e', 'r', 'e'}},
        {"swordfish", bytesOf("swordfish")},
        {"<|a|", bytesOf("<|a|")},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizer->encode(c.text), c.ids) << c.text;
    // Being an added token is not enough to be special: 302 is listed with special set to false.
    EXPECT_TRUE(tokenizer->isSpecial(300));
    EXPECT_FALSE(tokenizer->isSpecial(302));
    // The second argument of decode drops special tokens when true and writes out their content
    // when false.
    EXPECT_EQ(tokenizer->decode(std::vector<int32_t>{'h', 300, 'i'}, true), "hi");
    EXPECT_EQ(tokenizer->decode(std::vector<int32_t>{'h', 300, 'i'}, false), "h<|a|>i");
}

TEST(Tokenizer, FallsBackToByteTokensAndDecodesThemToText)
{
    const auto tokenizer = load(metaspaceTokenizer(), {{"bos_token", "<s>"}});
    // "hi hi é": ▁ is added by the normaliser between words only; é is unknown, so its two bytes.
    const std::vector<int32_t> ids = tokenizer->encode("hi hi é");
    // The text becomes "hi▁hi▁é". The first hi has no mark before it and stays 5, the second joins
    // its mark into 6, and the last mark has nothing to merge with and stays 2.
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 6, 2, 7 + 0xC3, 7 + 0xA9}));
    EXPECT_EQ(tokenizer->decode(ids), "hi hi é");
    // The second argument asks for the post-processor's template, which puts <s>, id 1, in front.
    EXPECT_EQ(tokenizer->encode("hi", true), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(tokenizer->bosTokenId(), 1);
}

TEST(Tokenizer, StreamsOnlyWholeCharacters)
{
    const auto byteLevel = load(byteLevelTokenizer({}));
    const auto byteFallback = load(metaspaceTokenizer());
    struct Case {
        // Borrowed from the two unique_ptrs above, which outlive the table.
        const Tokenizer* tokenizer;
        std::vector<int32_t> ids;
        std::vector<std::string> pieces;
    } cases[] = {
        // 😀 is F0 9F 98 80: nothing comes out until its last byte.
        {byteLevel.get(), {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}, {"a", "", "", "", "😀", "b"}},
        {byteFallback.get(), {5, 7 + 0xC3, 7 + 0xA9, 2}, {"hi", "", "é", " "}},
    };
    // A piece is expected for each id, empty while a character is incomplete. The final finish has
    // to be empty too, as both sequences end on a whole character.
    for (const Case& c : cases) {
        auto stream = c.tokenizer->streamDecoder();
        std::vector<std::string> pieces;
        for (const int32_t id : c.ids) pieces.push_back(stream.push(id));
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(stream.finish(), "");
    }
}

TEST(Tokenizer, ReplacesBytesThatNeverFormACharacter)
{
    const auto tokenizer = load(byteLevelTokenizer({}));
    auto stream = tokenizer->streamDecoder();
    // E2 opens a three-byte sequence and 82 is a valid second byte, so both are held back, waiting
    // for a third.
    EXPECT_EQ(stream.push(0xE2), "");
    EXPECT_EQ(stream.push(0x82), "");
    // A new lead byte ends the unfinished sequence: it becomes one U+FFFD.
    EXPECT_EQ(stream.push('x'), "\xEF\xBF\xBDx");
    // The same stream goes on after the replacement. F0 announces three more bytes that do not
    // come, so finish has to give up the held byte as U+FFFD.
    EXPECT_EQ(stream.push(0xF0), "");
    EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD");
    // Invalid input text is read as U+FFFD rather than passed on.
    EXPECT_EQ(tokenizer->encode("a\xFF"), (std::vector<int32_t>{'a', 0xEF, 0xBF, 0xBD}));
}

TEST(Tokenizer, ReadsSpecialTokensAndTheChatTemplateFromItsFolder)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("wyvra-tokenizer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before load reads it.
    std::ofstream(folder / "tokenizer.json") << metaspaceTokenizer().dump();
    // The begin token is given as an object with a content and the end token as a plain string;
    // both forms have to be understood. The end token <unk> has id 0, so a valid id may be zero.
    std::ofstream(folder / "tokenizer_config.json")
        << json{{"bos_token", {{"content", "<s>"}}}, {"eos_token", "<unk>"}, {"chat_template", "from config"}}.dump();
    auto tokenizer = Tokenizer::load(folder);
    EXPECT_EQ(tokenizer->bosToken(), "<s>");
    EXPECT_EQ(tokenizer->eosTokenId(), 0);
    EXPECT_EQ(tokenizer->chatTemplate(), "from config");

    // The config still holds its own template, so this shows that the separate file takes
    // precedence.
    std::ofstream(folder / "chat_template.jinja") << "from file";
    tokenizer = Tokenizer::load(folder);
    EXPECT_EQ(tokenizer->chatTemplate(), "from file");
    std::filesystem::remove_all(folder);
}

TEST(Tokenizer, RefusesFilesItCannotUse)
{
    const json unigram = {{"model", {{"type", "Unigram"}, {"vocab", json::array()}}}};
    // Each broken document starts from one that loads, so the change made to it is what causes the
    // refusal. "nothere alsonot" is well formed but names unknown tokens, while "nospace" cannot
    // be divided into two parts.
    json badMerge = byteLevelTokenizer({});
    badMerge["model"]["merges"] = {"nothere alsonot"};
    json loneMerge = byteLevelTokenizer({});
    loneMerge["model"]["merges"] = {"nospace"};
    json textId = byteLevelTokenizer({});
    textId["model"]["vocab"]["a"] = "1";
    json unknownDecoder = byteLevelTokenizer({});
    unknownDecoder["decoder"] = {{"type", "CTC"}};
    struct Case {
        std::string tokenizerJson;
        std::string expected;
    } cases[] = {
        {"{ not json", "not valid JSON"},
        {"{}", "no model"},
        {unigram.dump(), "unsupported tokenizer model: Unigram"},
        {badMerge.dump(), "merge of tokens outside the vocabulary"},
        {loneMerge.dump(), "malformed merge"},
        {textId.dump(), "malformed vocabulary"},
        {unknownDecoder.dump(), "unsupported decoder: CTC"},
    };
    for (const Case& c : cases) {
        try {
            Tokenizer::fromJson(c.tokenizerJson);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.expected;
        } catch (const TokenizerError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
    // A missing folder must surface as the same error type as a bad file, so callers have one type
    // to catch.
    EXPECT_THROW(Tokenizer::load(std::filesystem::temp_directory_path() / "wyvra-no-such-model"), TokenizerError);
}

}  // namespace

namespace {

// The text of a tokenizer.json with `raw` as the value of one key, for what a JSON value cannot
// hold (nesting far past what the library's own dump allows, numbers as written).
std::string withRaw(json tokenizer, const std::string& key, const std::string& raw)
{
    // Puts a placeholder string under the key, dumps, then swaps it for the raw text. The 7 counts
    // the five characters of @raw@ and both quotes, so the raw text lands unquoted. The
    // placeholder must not occur earlier in the dump, as the first match is replaced.
    tokenizer[key] = "@raw@";
    std::string text = tokenizer.dump();
    text.replace(text.find("\"@raw@\""), 7, raw);
    return text;
}

// With "[", an empty inner text, "]" and depth 3 this gives "[[[]]]"; at depth 200000 it is 400000
// bytes long.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Takes the id as JSON so that negative ids and ids wider than 32 bits can be written too.
json addedToken(const json& id)
{
    return json::array({{{"id", id}, {"content", "<|x|>"}, {"special", true}}});
}

// The same object is valid as a normalizer and as a decoder step, and the tests use it as both.
json replaceStep(const std::string& pattern, const std::string& content)
{
    return {{"type", "Replace"}, {"pattern", {{"String", pattern}}}, {"content", content}};
}

// The expected text may be any part of the message. An exception of another type is not caught
// here and fails the test.
void expectRefused(const std::string& tokenizerJson, const std::string& expected, const std::string& configJson = {})
{
    try {
        Tokenizer::fromJson(tokenizerJson, configJson);
        ADD_FAILURE() << "accepted: " << expected;
    } catch (const TokenizerError& error) {
        EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
}

TEST(Tokenizer, RefusesFilesThatWouldExhaustCrashOrHangIt)
{
    const json base = byteLevelTokenizer({});
    json hugeVocabularyId = base;
    hugeVocabularyId["model"]["vocab"]["far"] = 1 << 26;
    json holeTooLarge = base;
    // The vocabulary now lists 257 tokens. Twice that is 514, and this id of 814 lies 300 beyond
    // it.
    holeTooLarge["model"]["vocab"]["far"] = 2 * 257 + 300;
    json hugeProcessorId = base;
    hugeProcessorId["post_processor"] = {{"type", "RobertaProcessing"}, {"cls", {"<s>", 100000000}}, {"sep", {"</s>", 2}}};
    json deepSequence = base;
    json inner = replaceStep("a", "b");
    // Each round wraps the step so far in another Sequence, ending 40 deep around a single
    // Replace.
    for (int i = 0; i < 40; ++i) inner = {{"type", "Sequence"}, {"normalizers", {inner}}};
    deepSequence["normalizer"] = inner;
    json growing = base;
    growing["normalizer"] = {{"type", "Sequence"}, {"normalizers", json::array()}};
    // Each step doubles every a, so seven of them turn one a into 2^7 = 128. No single step looks
    // harmful; the growth has to be judged over the chain.
    for (int i = 0; i < 7; ++i) growing["normalizer"]["normalizers"].push_back(replaceStep("a", "aa"));
    json growingDecoder = base;
    growingDecoder["decoder"] = {{"type", "Sequence"}, {"decoders", json::array()}};
    for (int i = 0; i < 7; ++i) growingDecoder["decoder"]["decoders"].push_back(replaceStep("a", "aa"));
    json longPrepend = base;
    longPrepend["normalizer"] = {{"type", "Prepend"}, {"prepend", std::string(100, 'x')}};
    json byteLevelChain = base;
    byteLevelChain["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", json::array()}};
    // A byte-level step writes a space, and any byte from 0x80 up, as a two-byte character. Its
    // output can thus double again at the next step: one space becomes 2, 4, 8 and, after eight
    // steps, 256 bytes.
    for (int i = 0; i < 8; ++i) byteLevelChain["pre_tokenizer"]["pretokenizers"].push_back({{"type", "ByteLevel"}, {"use_regex", false}});
    json emptyReplaceDecoder = base;
    emptyReplaceDecoder["decoder"] = replaceStep("", "x");
    json emptyReplaceNormalizer = base;
    emptyReplaceNormalizer["normalizer"] = replaceStep("", "x");
    json emptyMetaspace = base;
    // A Metaspace decoder turns its replacement back into spaces, so an empty one is the same case
    // as a Replace with an empty pattern.
    emptyMetaspace["decoder"] = {{"type", "Metaspace"}, {"replacement", ""}};
    json backtracking = base;
    // On text without "!" the nested repeats can divide the same characters in a vast number of
    // ways before the match fails.
    backtracking["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "((((.)*)*)*)*!"}}}, {"behavior", "Isolated"}};
    json fractionalStrip = base;
    fractionalStrip["decoder"] = {{"type", "Strip"}, {"content", " "}, {"start", 1.5}, {"stop", 0}};

    // The added ids cover a merely large value, the largest 32-bit one, one that needs more than
    // 32 bits, one that is no integer at all and a negative one. Conversion to a 32-bit id must
    // not let any of them pass as a small number.
    struct Case {
        const char* what;
        std::string tokenizerJson;
        std::string expected;
        std::string configJson = {};
    } cases[] = {
        {"added id of 10^8", withRaw(base, "added_tokens", addedToken(100000000).dump()), "an added token's id"},
        {"added id of 2^31-1", withRaw(base, "added_tokens", addedToken(2147483647).dump()), "an added token's id"},
        {"added id of 2^40", withRaw(base, "added_tokens", addedToken(int64_t(1) << 40).dump()), "an added token's id"},
        {"added id of 1e300", withRaw(base, "added_tokens", R"([{"id": 1e300, "content": "<|x|>"}])"), "an added token's id"},
        {"negative added id", withRaw(base, "added_tokens", addedToken(-1).dump()), "an added token's id"},
        {"vocabulary id of 2^26", hugeVocabularyId.dump(), "token id out of range"},
        {"vocabulary id past twice the listed tokens", holeTooLarge.dump(), "token id out of range"},
        {"post-processor id of 10^8", hugeProcessorId.dump(), "post-processor's token id"},
        {"400 KB of nested arrays as normalizer", withRaw(base, "normalizer", nested("[", "", "]", 200000)), "nested too deeply"},
        {"nested objects as decoder", withRaw(base, "decoder", nested(R"({"a":)", "1", "}", 100000)), "nested too deeply"},
        {"deep Sequence of normalizers", deepSequence.dump(), "nested too deeply"},
        {"nested tokenizer_config.json", base.dump(), "tokenizer_config.json is nested too deeply", nested("[", "", "]", 100000)},
        {"Replace decoder with an empty pattern", emptyReplaceDecoder.dump(), "replaces an empty text"},
        {"Replace normalizer with an empty pattern", emptyReplaceNormalizer.dump(), "replaces an empty text"},
        {"Metaspace decoder with an empty replacement", emptyMetaspace.dump(), "replaces an empty text"},
        {"chain of doubling replacements", growing.dump(), "times longer"},
        {"chain of doubling decoder replacements", growingDecoder.dump(), "times longer"},
        {"long Prepend", longPrepend.dump(), "times longer"},
        {"chain of byte-level steps", byteLevelChain.dump(), "times longer"},
        {"backtracking split pattern", backtracking.dump(), "takes too long"},
        {"fractional Strip count", fractionalStrip.dump(), "a Strip decoder's start"},
    };
    for (const Case& c : cases) {
        // Several rows expect the same message, so the label is what tells them apart in a
        // failure.
        SCOPED_TRACE(c.what);
        expectRefused(c.tokenizerJson, c.expected, c.configJson);
    }
}

TEST(Tokenizer, AcceptsIdsWithinWhatItsFileLists)
{
    // Vocabularies leave some ids unused (o200k's ends at 200018 with 200000 entries) and put
    // added tokens right after the vocabulary.
    json tokenizer = byteLevelTokenizer({}, addedToken(300));
    // The vocabulary lists 257 tokens, ids 0 to 255 and this 280, and the added token sits at 300.
    // Both ids leave gaps but stay below twice the count, unlike the 814 refused above.
    tokenizer["model"]["vocab"]["gap"] = 280;
    const auto loaded = load(tokenizer);
    EXPECT_EQ(loaded->idOf("gap"), 280);
    EXPECT_EQ(loaded->encode("<|x|>"), (std::vector<int32_t>{300}));
}

TEST(Tokenizer, APatternThatBacktracksOnTheTextFailsTheEncodingInsteadOfHanging)
{
    // Harmless on the sample it is tried on when loaded; exponential on a run of x without y.
    json tokenizer = byteLevelTokenizer({});
    // This replaces the byte-level step as well, which does no harm because x and y are spelled
    // the same in byte-level characters. "xxy" matches as one word and, with no merges, comes out
    // as three byte ids. Forty x without a y can be divided between the repeats in exponentially
    // many ways.
    tokenizer["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(x+x+)+y"}}}, {"behavior", "Isolated"}};
    const auto loaded = load(tokenizer);
    EXPECT_EQ(loaded->encode("xxy"), (std::vector<int32_t>{'x', 'x', 'y'}));
    EXPECT_THROW(loaded->encode(std::string(40, 'x')), TokenizerError);
}

TEST(Tokenizer, CompatibilityFormsMayBeFarLongerThanTheirCharacter)
{
    json tokenizer = byteLevelTokenizer({});
    // The three input bytes grow elevenfold: fifteen letters of two bytes and three spaces make 33
    // bytes, and without merges each byte is one id. The limit on growth that refuses a long
    // Prepend must therefore leave room for this form.
    tokenizer["normalizer"] = {{"type", "NFKD"}};
    // U+FDFA is eighteen characters in its compatibility form.
    EXPECT_EQ(load(tokenizer)->encode("\xEF\xB7\xBA").size(), 33u);
}

}  // namespace
