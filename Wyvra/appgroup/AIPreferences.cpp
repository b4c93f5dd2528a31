/*
 * Reads and writes the AI settings in the suite, with a getter and a setter for each one. Per-user
 * settings build their key through userKey and global ones through globalKey; both sides of a
 * setting must use the same helper, or a written value would not be read back. Keys are built anew
 * on every call and no value is held here, so a per-user setting follows whichever user scope
 * applies at that moment.
 */
#include "Wyvra/appgroup/AIPreferences.h"

#include "Wyvra/appgroup/SuiteValues.h"
#include "Wyvra/appgroup/WyvraDataService.h"

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

QString userKey(const char* base)
{
    return perUserKey(QString::fromLatin1(base));
}

QString globalKey(const char* name)
{
    return QString::fromLatin1(name);
}

// Folds a stored empty text into nothing, because the setters that take an optional store an empty
// text for nothing and callers should see both as unset.
std::optional<QString> nonEmptyText(const QString& key)
{
    auto text = storedText(key);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

bool shareInformation()
{
    return storedBool(userKey(shareInformationKey));
}

void setShareInformation(bool share)
{
    storeBool(userKey(shareInformationKey), share);
}

std::optional<QString> aiWritingTone()
{
    return nonEmptyText(userKey(aiWritingToneKey));
}

void setAIWritingTone(const std::optional<QString>& tone)
{
    storeText(userKey(aiWritingToneKey), tone.value_or(QString()));
}

std::optional<QString> keyboardContext()
{
    return nonEmptyText(userKey(keyboardContextKey));
}

void setKeyboardContext(const std::optional<QString>& context)
{
    storeText(userKey(keyboardContextKey), context.value_or(QString()));
}

bool aiMemoryEnabled()
{
    return storedBool(userKey(aiMemoryEnabledKey));
}

void setAIMemoryEnabled(bool enabled)
{
    storeBool(userKey(aiMemoryEnabledKey), enabled);
}

bool webReadingEnabled()
{
    return !storedBool(userKey(webReadingDisabledKey));
}

void setWebReadingEnabled(bool enabled)
{
    // Negated here and again in the getter: false is stored as true and reads back as !true, so
    // the two negations only work as a pair.
    storeBool(userKey(webReadingDisabledKey), !enabled);
}

bool preferLocalModel()
{
    return storedBool(userKey(preferLocalModelKey));
}

void setPreferLocalModel(bool prefer)
{
    storeBool(userKey(preferLocalModelKey), prefer);
}

bool useSystemModelFastPath()
{
    return storedBool(userKey(useSystemModelFastPathKey));
}

void setUseSystemModelFastPath(bool use)
{
    storeBool(userKey(useSystemModelFastPathKey), use);
}

QString preferredLanguage()
{
    // value_or steps in only for a missing text; an empty one is passed on, unlike in
    // nonEmptyText.
    return storedText(userKey(preferredLanguageKey)).value_or(u"en"_s);
}

void setPreferredLanguage(const QString& language)
{
    storeText(userKey(preferredLanguageKey), language);
}

bool refineImagePrompts()
{
    // A default of true needs the optional from storedBoolean, since a plain bool could not tell
    // unset from a stored false.
    return storedBoolean(globalKey(refineImagePromptsKey)).value_or(true);
}

void setRefineImagePrompts(bool refine)
{
    storeBool(globalKey(refineImagePromptsKey), refine);
}

QString imageAspectRatio()
{
    return storedText(globalKey(imageAspectRatioKey)).value_or(u"1:1"_s);
}

void setImageAspectRatio(const QString& ratio)
{
    storeText(globalKey(imageAspectRatioKey), ratio);
}

bool shareAIContent()
{
    return storedBoolean(globalKey(shareAIContentKey)).value_or(true);
}

void setShareAIContent(bool share)
{
    storeBool(globalKey(shareAIContentKey), share);
}

} // namespace wyvra::WyvraDataService
