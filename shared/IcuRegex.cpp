/*
 * Runs ICU regular expressions over UTF-16 views. The constructor compiles the pattern once; each
 * match call goes through withMatcher, which makes a fresh matcher over the caller's text and
 * hands it to a lambda. Failed compilation leaves m_compiled null, and the calls then return their
 * empty result.
 */
#include "shared/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <limits>

namespace wyvra {

struct IcuRegex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// ICU lengths are int32_t; the casts from qsizetype below rely on this check having passed.
bool fitsIcu(QStringView text)
{
    return text.size() <= std::numeric_limits<int32_t>::max();
}

// Our text as ICU input without a copy; the view must outlive the matcher.
icu::UnicodeString alias(QStringView text)
{
    // The false says that the buffer need not end in a NUL.
    return icu::UnicodeString(false, icu::ConstChar16Ptr(text.utf16()), int32_t(text.size()));
}

} // namespace

IcuRegex::IcuRegex(QStringView pattern)
{
    if (!fitsIcu(pattern))
        return;
    const icu::UnicodeString source(pattern.utf16(), int32_t(pattern.size()));
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_SUCCESS(status) && compiled)
        m_compiled = std::make_unique<const Compiled>(Compiled{std::move(compiled)});
}

// Defined here because destroying m_compiled needs the complete Compiled type.
IcuRegex::~IcuRegex() = default;

template<typename Use, typename Result>
Result IcuRegex::withMatcher(QStringView text, Result nothing, Use use) const
{
    if (!m_compiled || !fitsIcu(text))
        return nothing;
    // Must stay a named local: the matcher refers to it instead of copying.
    const auto input = alias(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(input, status));
    if (U_FAILURE(status))
        return nothing;
    return use(*matcher, status);
}

bool IcuRegex::search(QStringView text) const
{
    return withMatcher(text, false, [](icu::RegexMatcher& matcher, UErrorCode& status) {
        const bool found = matcher.find(status);
        return U_SUCCESS(status) && found;
    });
}

bool IcuRegex::matchesWhole(QStringView text) const
{
    return withMatcher(text, false, [](icu::RegexMatcher& matcher, UErrorCode& status) {
        const bool matched = matcher.matches(status);
        return U_SUCCESS(status) && matched;
    });
}

QList<QStringView> IcuRegex::findAll(QStringView text) const
{
    return withMatcher(text, QList<QStringView>(), [&](icu::RegexMatcher& matcher, UErrorCode& status) {
        QList<QStringView> found;
        while (matcher.find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher.start(status);
            const int32_t end = matcher.end(status);
            if (U_FAILURE(status))
                break;
            // ICU reports UTF-16 offsets here, so they slice the view directly. On an error the
            // matches found so far are returned.
            found.append(text.sliced(start, end - start));
        }
        return found;
    });
}

} // namespace wyvra
