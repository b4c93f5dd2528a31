#pragma once

#include <QList>
#include <QStringView>

#include <memory>

namespace wyvra {

// A regular expression in ICU syntax (look-behind, Unicode properties, ICU's case folding), compiled
// once. Matching is const and safe from any thread: each call makes its own matcher. Positions count
// UTF-16 code units, as QString does. A pattern that does not compile, or text that the engine cannot
// take, never matches.
class IcuRegex final {
public:
    explicit IcuRegex(QStringView pattern);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    bool isValid() const { return m_compiled != nullptr; }

    // The pattern is found anywhere in the text.
    bool search(QStringView text) const;
    // One match covers the whole text; a "$" that ICU would let match before a final line break does not.
    bool matchesWhole(QStringView text) const;
    // Every match, in order, as views into the text.
    QList<QStringView> findAll(QStringView text) const;

private:
    struct Compiled;
    // Calls use(matcher, status) with a matcher over the text; `nothing` when there is none.
    template<typename Use, typename Result>
    Result withMatcher(QStringView text, Result nothing, Use use) const;


    std::unique_ptr<const Compiled> m_compiled;
};

} // namespace wyvra
