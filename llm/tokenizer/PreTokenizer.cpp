/*
 * Cuts text into the words that are encoded one by one. fromJson turns the description into a flat
 * list of steps and bounds how much they may lengthen the text, with the same growth rules as the
 * normalizer. split starts with the whole text as one piece and passes the list of pieces through
 * each step in turn. Cutting is done by applySplit, for regex and literal patterns alike; the
 * Metaspace step also uses it after replacing spaces.
 */
#include "llm/tokenizer/PreTokenizer.h"

#include "llm/tokenizer/ByteLevel.h"
#include "llm/tokenizer/Normalizer.h"
#include "llm/tokenizer/RegexSplitter.h"
#include "llm/tokenizer/TokenizerError.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace wyvra::llm {

namespace {

// GPT-2's own split, used by a ByteLevel pre-tokenizer that asks for its regex.
constexpr std::string_view kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// A half-open range of byte offsets into the piece being split.
struct Segment {
    std::size_t begin;
    std::size_t end;
    bool isMatch;
};

// The text cut into matched and unmatched stretches covering all of it.
std::vector<Segment> segmentsOf(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& matches)
{
    std::vector<Segment> segments;
    std::size_t pos = 0;
    // Relies on matches in ascending order without overlap. For "ab cd" with the match (2, 3) the
    // result is [0, 2), [2, 3) as the match, and [3, 5).
    for (const auto& [begin, end] : matches) {
        if (begin > pos) segments.push_back({pos, begin, false});
        segments.push_back({begin, end, true});
        pos = end;
    }
    if (pos < text.size()) segments.push_back({pos, text.size(), false});
    return segments;
}

std::vector<std::pair<std::size_t, std::size_t>> literalMatches(std::string_view text, std::string_view literal)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    // An empty literal would be found at the same place forever, as the search moves on by its
    // length.
    if (literal.empty()) return found;
    std::size_t pos = 0;
    while ((pos = text.find(literal, pos)) != std::string_view::npos) {
        found.emplace_back(pos, pos + literal.size());
        pos += literal.size();
    }
    return found;
}

}  // namespace

PreTokenizer::PreTokenizer() = default;
PreTokenizer::PreTokenizer(PreTokenizer&&) noexcept = default;
PreTokenizer& PreTokenizer::operator=(PreTokenizer&&) noexcept = default;
PreTokenizer::~PreTokenizer() = default;

PreTokenizer PreTokenizer::fromJson(const nlohmann::json& description)
{
    PreTokenizer preTokenizer;
    std::size_t growth = 1;
    if (!description.is_null()) appendSteps(description, preTokenizer.m_steps, growth);
    return preTokenizer;
}

void PreTokenizer::appendSteps(const nlohmann::json& description, std::vector<Step>& steps, std::size_t& growth)
{
    const std::string type = description.value("type", "");
    if (type == "Sequence") {
        for (const auto& inner : description.at("pretokenizers")) appendSteps(inner, steps, growth);
    } else if (type == "Split") {
        Step step{Kind::Split};
        const auto& pattern = description.at("pattern");
        if (pattern.contains("Regex")) step.regex = std::make_shared<RegexSplitter>(pattern.at("Regex").get<std::string>());
        else step.literal = pattern.at("String").get<std::string>();
        const std::string behavior = description.value("behavior", "Isolated");
        if (behavior == "Removed") step.behavior = Behavior::Removed;
        else if (behavior == "Isolated") step.behavior = Behavior::Isolated;
        else if (behavior == "MergedWithPrevious") step.behavior = Behavior::MergedWithPrevious;
        else if (behavior == "MergedWithNext") step.behavior = Behavior::MergedWithNext;
        else if (behavior == "Contiguous") step.behavior = Behavior::Contiguous;
        else throw TokenizerError("unsupported split behaviour: " + behavior);
        step.invert = description.value("invert", false);
        steps.push_back(std::move(step));
    } else if (type == "ByteLevel") {
        // A byte becomes at most two; a prefix space at most doubles a piece.
        addGrowth(description.value("add_prefix_space", false) ? 4 : 2, growth, "a ByteLevel pre-tokenizer");
        if (description.value("use_regex", true)) {
            Step split{Kind::Split};
            // Regexes are built while the description is read, so split does not compile any. The
            // prefix space belongs to this step because it must be there before the regex runs.
            split.regex = std::make_shared<RegexSplitter>(kGpt2Pattern);
            split.addPrefixSpace = description.value("add_prefix_space", false);
            steps.push_back(std::move(split));
        } else if (description.value("add_prefix_space", false)) {
            // With neither regex nor literal, applySplit adds the space and cuts nothing.
            Step prefix{Kind::Split};
            prefix.addPrefixSpace = true;
            steps.push_back(std::move(prefix));
        }
        // Encoding has to follow the split: the regex looks for real spaces and letters, and
        // encoding would already have turned a space into U+0120.
        steps.push_back(Step(Kind::ByteLevel));
    } else if (type == "Metaspace") {
        Step step{Kind::Metaspace};
        step.literal = description.value("replacement", "\xE2\x96\x81");
        // The default replacement has three bytes, which gives a factor of 3; the possible prefix
        // doubles that to 6.
        checkReplacement(" ", step.literal, growth, "a Metaspace pre-tokenizer");
        addGrowth(2, growth, "a Metaspace pre-tokenizer");
        const std::string scheme = description.contains("prepend_scheme")
            ? description.at("prepend_scheme").get<std::string>()
            : (description.value("add_prefix_space", true) ? "always" : "never");
        // Any scheme other than "never" and "first" acts like "always".
        step.addPrefixSpace = scheme != "never";
        step.prependFirstOnly = scheme == "first";
        step.splitWords = description.value("split", true);
        steps.push_back(std::move(step));
    } else if (type == "Digits") {
        Step step{Kind::Split};
        // For "12" the first pattern finds two matches, the second one.
        step.regex = std::make_shared<RegexSplitter>(description.value("individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)");
        steps.push_back(std::move(step));
    } else {
        throw TokenizerError("unsupported pre-tokenizer: " + type);
    }
}

void PreTokenizer::applySplit(const Step& step, std::string_view piece, std::vector<std::string>& out)
{
    std::string prefixed;
    if (step.addPrefixSpace && !piece.starts_with(' ')) {
        prefixed = " " + std::string(piece);
        // piece now views prefixed, which therefore has to live until the end of the function.
        piece = prefixed;
    }
    if (!step.regex && step.literal.empty()) {
        out.emplace_back(piece);
        return;
    }
    const auto found = step.regex ? step.regex->matches(piece) : literalMatches(piece, step.literal);
    std::vector<Segment> segments = segmentsOf(piece, found);
    // Swapped before the behaviours run, so they treat the text between matches as the delimiters.
    if (step.invert) {
        for (Segment& segment : segments) segment.isMatch = !segment.isMatch;
    }

    // Matches are the delimiters; each behaviour decides where they go.
    std::vector<Segment> merged;
    // Take a--b split at each "-". Removed gives a, b; Isolated gives a, -, -, b;
    // MergedWithPrevious gives a-, -, b; MergedWithNext gives a, -, -b; Contiguous gives a, --, b.
    // In both merging modes only one delimiter of a run is attached, because previousMatch stops
    // the next. MergedWithNext walks backwards, so there it describes the segment to the right,
    // and the result is reversed at the end.
    bool previousMatch = false;
    switch (step.behavior) {
    case Behavior::Removed:
        for (const Segment& segment : segments)
            if (!segment.isMatch) merged.push_back(segment);
        break;
    case Behavior::Isolated:
        merged = segments;
        break;
    case Behavior::MergedWithPrevious:
        for (const Segment& segment : segments) {
            if (segment.isMatch && !previousMatch && !merged.empty()) merged.back().end = segment.end;
            else merged.push_back(segment);
            previousMatch = segment.isMatch;
        }
        break;
    case Behavior::MergedWithNext:
        for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
            if (it->isMatch && !previousMatch && !merged.empty()) merged.back().begin = it->begin;
            else merged.push_back(*it);
            previousMatch = it->isMatch;
        }
        std::reverse(merged.begin(), merged.end());
        break;
    case Behavior::Contiguous:
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (i > 0 && segments[i].isMatch == previousMatch) merged.back().end = segments[i].end;
            else merged.push_back(segments[i]);
            previousMatch = segments[i].isMatch;
        }
        break;
    }
    // A regex may match an empty stretch; such segments produce no piece.
    for (const Segment& segment : merged)
        if (segment.end > segment.begin) out.emplace_back(piece.substr(segment.begin, segment.end - segment.begin));
}

void PreTokenizer::split(std::string_view text, std::vector<std::string>& words) const
{
    std::vector<std::string> pieces{std::string(text)};
    std::vector<std::string> next;
    for (const Step& step : m_steps) {
        next.clear();
        switch (step.kind) {
        case Kind::Split:
            for (const std::string& piece : pieces) applySplit(step, piece, next);
            break;
        case Kind::ByteLevel:
            for (const std::string& piece : pieces) next.push_back(byteLevel::encode(piece));
            break;
        case Kind::Metaspace:
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                std::string replaced = replaceAll(pieces[i], " ", step.literal);
                // "First" means the first piece of this call, so a caller that splits a text in
                // several calls gets a prefix in each.
                const bool prepend = step.addPrefixSpace && (!step.prependFirstOnly || i == 0);
                if (prepend && !replaced.starts_with(step.literal)) replaced = step.literal + replaced;
                if (!step.splitWords) {
                    next.push_back(std::move(replaced));
                    continue;
                }
                // The replacement character starts a word: "Hello world" has become ▁Hello▁world
                // and is cut into ▁Hello and ▁world.
                Step byReplacement{Kind::Split};
                byReplacement.literal = step.literal;
                byReplacement.behavior = Behavior::MergedWithNext;
                applySplit(byReplacement, replaced, next);
            }
            break;
        }
        pieces.swap(next);
    }
    // Words are appended, so what the caller already collected stays; empty pieces are dropped.
    for (std::string& piece : pieces)
        if (!piece.empty()) words.push_back(std::move(piece));
}

}  // namespace wyvra::llm
