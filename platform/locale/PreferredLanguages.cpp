#include "platform/locale/PreferredLanguages.h"


using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

bool isPosixLocale(const QString& name)
{
    const QString base = name.section(u'.', 0, 0).section(u'@', 0, 0);
    return base == u"C" || base == u"POSIX";
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// 2 to 8 ASCII letters, then any number of "-" and 1 to 8 ASCII letters or digits. Checked by
// hand: the start asks for it with its first request, and a pattern would bring PCRE2's compiler
// and JIT into a process that otherwise never runs them.
bool isLanguageTag(QStringView text)
{
    const auto parts = text.split(u'-');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts[i];
        if (part.size() < (i == 0 ? 2 : 1) || part.size() > 8)
            return false;
        for (const QChar c : part) {
            if (!isAsciiLetter(c) && !(i > 0 && c >= u'0' && c <= u'9'))
                return false;
        }
    }
    return true;
}

// "fr_FR.UTF-8@euro" is "fr-FR"; nothing for what is no language tag.
QString languageTag(const QString& name)
{
    if (isPosixLocale(name))
        return u"en"_s;
    QString result = name.section(u'.', 0, 0).section(u'@', 0, 0);
    result.replace(u'_', u'-');
    return isLanguageTag(result) ? result : QString();
}

} // namespace

QStringList preferredLanguages(const QProcessEnvironment& environment)
{
    const QStringList localeVariables{u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LANG"_s};
    QString messagesLocale;
    for (const QString& variable : localeVariables) {
        messagesLocale = environment.value(variable);
        if (!messagesLocale.isEmpty())
            break;
    }

    QStringList names;
    if (!messagesLocale.isEmpty() && !isPosixLocale(messagesLocale))
        names = environment.value(u"LANGUAGE"_s).split(u':');
    for (const QString& variable : localeVariables)
        names.append(environment.value(variable));

    QStringList tags;
    for (const QString& name : std::as_const(names)) {
        const QString tag = languageTag(name);
        if (!tag.isEmpty() && !tags.contains(tag))
            tags.append(tag);
    }
    return tags;
}

} // namespace wyvra::platform
