#include "platform/locale/PreferredLanguages.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

bool isPosixLocale(const QString& name)
{
    const QString base = name.section(u'.', 0, 0).section(u'@', 0, 0);
    return base == u"C" || base == u"POSIX";
}

// "fr_FR.UTF-8@euro" is "fr-FR"; nothing for what is no language tag.
QString languageTag(const QString& name)
{
    if (isPosixLocale(name))
        return u"en"_s;
    static const QRegularExpression tag(u"^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$"_s);
    QString result = name.section(u'.', 0, 0).section(u'@', 0, 0);
    result.replace(u'_', u'-');
    return tag.match(result).hasMatch() ? result : QString();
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
