/*
 * Holds the rules of the profile's editing state without touching a widget. initial() fills a form
 * from the device copies, applyDetails() merges in the backend's answer, and from then on edited
 * values are compared with baselines to tell what has changed. A save runs validationError(), then
 * saveRequest(), then applySaved() with that same request and the answer, which moves the
 * baselines forward. The lock rules for e-mail and phone answer from the account until
 * profileLoaded is set, and from the server values after that.
 */
#include "Wyvra/profile/ProfileForm.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "platform/text/Characters.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString formText(const char* text) { return QCoreApplication::translate("ProfilePage", text); }

bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85); }

std::optional<QString> stringMember(const json::Value& object, const char* key) { return json::textMember(object, key); }

std::optional<bool> boolMember(const json::Value& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

// The pointer to member lets one helper read e-mail, phone and display name alike; a missing
// account and an unset member both come back as an empty string.
QString accountText(const std::optional<AuthUser>& account, std::optional<QString> AuthUser::*member)
{
    if (!account || !((*account).*member))
        return {};
    return *((*account).*member);
}

} // namespace

// Each loop stops at a line break, which also shields the blanks behind it: "  Ann \n" becomes
// "Ann \n", with the blank before the break kept. Text made of blanks alone ends with start equal
// to end and gives an empty string.
QString spaceTrimmed(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).isSpace() && !isLineBreak(text.at(start)))
        ++start;
    while (end > start && text.at(end - 1).isSpace() && !isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

bool isValidEmail(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (const QChar c : trimmed) {
        if (c.isSpace())
            return false;
    }
    const qsizetype count = platform::characterCount(trimmed);
    if (count < 6 || count > 255)
        return false;
    const QStringList pieces = trimmed.split(u'@');
    if (pieces.size() != 2 || pieces.at(0).isEmpty())
        return false;
    const QString& domain = pieces.at(1);
    if (!domain.contains(u'.') || domain.startsWith(u'.') || domain.endsWith(u'.'))
        return false;
    const QStringList labels = domain.split(u'.', Qt::SkipEmptyParts);
    return !labels.isEmpty() && platform::characterCount(labels.last()) >= 2;
}

// These English texts are values as well as labels: the chosen one is stored in gender and
// saveRequest() sends it untranslated, so rewording an option changes what the backend receives.
const QStringList& ProfileForm::genderOptions()
{
    static const QStringList options{u"Male"_s, u"Female"_s, u"Non-binary"_s, u"Prefer not to say"_s, u"Other"_s};
    return options;
}

ProfileForm ProfileForm::initial(std::optional<AuthUser> account)
{
    ProfileForm form;
    form.account = std::move(account);
    form.displayName = WyvraDataService::profileName().value_or(QString());
    form.bio = WyvraDataService::profileBio();
    form.avatarData = WyvraDataService::loadProfileImage();
    form.originalName = form.displayName;
    return form;
}

// Until the backend has answered, any e-mail of the account counts as locked. After that the
// address must also be verified, so an unverified one stays editable.
bool ProfileForm::emailIsLocked() const
{
    if (authProvider == u"phone"_s)
        return false;
    if (!profileLoaded)
        return !accountText(account, &AuthUser::email).isEmpty();
    return !serverEmail.isEmpty() && serverEmailVerified;
}

bool ProfileForm::phoneIsLocked() const
{
    if (authProvider != u"phone"_s)
        return false;
    if (profileLoaded)
        return !serverPhone.isEmpty();
    return !accountText(account, &AuthUser::phone).isEmpty();
}

// Name and bio are measured against the device copies, which ProfilePage::saveChanges() writes
// before the upload; the other four are measured against baselines that move with a backend
// answer.
bool ProfileForm::hasChanges() const
{
    return spaceTrimmed(displayName) != WyvraDataService::profileName().value_or(QString())
        || bio != WyvraDataService::profileBio() || age != originalAge || gender != originalGender
        || editableEmail != originalEmail || editablePhone != originalPhone;
}

QString ProfileForm::displayedName() const
{
    if (!displayName.isEmpty())
        return displayName;
    return accountText(account, &AuthUser::displayName);
}

// "ada lovelace byron" is cut to its first two words and gives "AL". Without a name the first
// character of the account's e-mail is used, and without that a question mark.
QString ProfileForm::initials() const
{
    const QString name = spaceTrimmed(displayedName());
    if (!name.isEmpty()) {
        QString letters;
        for (const QString& word : name.split(u' ', Qt::SkipEmptyParts).mid(0, 2))
            letters += platform::leadingCharacters(word, 1);
        return letters.toUpper();
    }
    const QString email = accountText(account, &AuthUser::email);
    return email.isEmpty() ? u"?"_s : platform::leadingCharacters(email, 1).toUpper();
}

QString ProfileForm::providerDisplayName() const
{
    if (authProvider == u"facebook"_s)
        return u"Facebook"_s;
    if (authProvider == u"google"_s)
        return u"Google"_s;
    if (authProvider == u"apple"_s)
        return u"Apple"_s;
    return formText("Your sign-in provider");
}

QString ProfileForm::lockedEmailText() const
{
    return serverEmail.isEmpty() ? accountText(account, &AuthUser::email) : serverEmail;
}

QString ProfileForm::lockedPhoneText() const
{
    return serverPhone.isEmpty() ? accountText(account, &AuthUser::phone) : serverPhone;
}

// The order of the tests matters: a phone account can also lack a server e-mail, and it has to get
// the phone sentence before the one that names a provider is reached.
QString ProfileForm::accountFooter() const
{
    if (authProvider == u"phone"_s)
        return formText("Phone is your sign-in method and can't be changed here. Add an email for account recovery.");
    if (emailIsLocked())
        return formText("Email is your sign-in method and can't be changed here. Add a phone for account recovery.");
    if (profileLoaded && serverEmail.isEmpty())
        return formText("%1 didn't share your email with Wyvra. Add one so you can recover your account.").arg(providerDisplayName());
    return formText("These details are only used to recover your account. You can change them any time.");
}

void ProfileForm::applyDetails(const json::Value& object)
{
    if (const auto found = object.find("age"); found != object.end() && found->is_number_integer())
        age = QString::number(found->get<qint64>());
    if (const auto text = stringMember(object, "gender"))
        gender = *text;
    shareInformation = boolMember(object, "shareInformation").value_or(false);
    WyvraDataService::setShareInformation(shareInformation);

    const QString provider = stringMember(object, "authProvider").value_or(QString());
    const QString email = stringMember(object, "email").value_or(accountText(account, &AuthUser::email));
    const QString phone = stringMember(object, "phone").value_or(accountText(account, &AuthUser::phone));
    // A missing flag counts as verified whenever there is an address, so an answer without
    // emailVerified locks the address for any provider but "phone".
    const bool verified = boolMember(object, "emailVerified").value_or(!email.isEmpty());
    const bool emailLockedNow = provider != u"phone"_s && !email.isEmpty() && verified;
    const bool phoneLockedNow = provider == u"phone"_s && !phone.isEmpty();
    authProvider = provider;
    serverEmail = email;
    serverPhone = phone;
    serverEmailVerified = verified;
    profileLoaded = true;

    // A name already in the form wins over the server's. Only an empty one is filled, and the
    // device copy with it, so hasChanges() does not take the filled name for an edit. The bio
    // below follows the same rule, with white space alone counting as empty.
    if (displayName.isEmpty()) {
        if (const auto name = stringMember(object, "displayName"); name && !name->isEmpty()) {
            displayName = *name;
            WyvraDataService::setProfileName(*name);
        }
    }
    serverBio = stringMember(object, "bio").value_or(QString()).trimmed();
    if (bio.trimmed().isEmpty() && !serverBio.isEmpty()) {
        bio = serverBio;
        WyvraDataService::setProfileBio(serverBio);
    }
    originalName = spaceTrimmed(displayName);
    // Text typed before the answer came differs from the old baseline and is kept; an untouched
    // field takes the server's value, or nothing if it is locked. This has to run before
    // originalEmail and originalPhone are set below.
    if (editableEmail == originalEmail)
        editableEmail = emailLockedNow ? QString() : email;
    if (editablePhone == originalPhone)
        editablePhone = phoneLockedNow ? QString() : phone;
    originalAge = age;
    originalGender = gender;
    originalEmail = editableEmail;
    originalPhone = editablePhone;
}

// "28" and "+28" give 28 and "-5" gives -5; "2 8", "+-5", a lone sign and an empty text give
// nothing. The digits are checked one by one because toLongLong() alone would accept white space
// around the number. A number too large for qint64 clears ok and also gives nothing.
std::optional<qint64> ProfileForm::wholeAge(const QString& age)
{
    QStringView digits(age);
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = age.startsWith(u'+') ? age.mid(1).toLongLong(&ok) : age.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<QString> ProfileForm::validationError() const
{
    const QString email = editableEmail.trimmed();
    if (!emailIsLocked() && !email.isEmpty() && !isValidEmail(email))
        return formText("That email address doesn't look right. Check it and try again.");
    // An age that cannot be sent would otherwise end in a "Saved" that saved nothing.
    if (!age.isEmpty() && !wholeAge(age))
        return formText("That age doesn't look right. Use digits only.");
    return std::nullopt;
}

ProfileForm::SaveRequest ProfileForm::saveRequest() const
{
    SaveRequest request;
    request.trimmedName = spaceTrimmed(displayName);
    request.trimmedBio = bio.trimmed();
    json::Value body = {{"shareInformation", shareInformation}};
    if (request.trimmedName != originalName)
        body["displayName"] = request.trimmedName;
    // The age goes along whenever it reads as a number, changed or not; name and bio are sent only
    // when they differ from their baselines.
    if (const auto whole = wholeAge(age))
        body["age"] = *whole;
    // Choosing the empty first option again clears the gender on the backend.
    if (!gender.isEmpty() || gender != originalGender)
        body["gender"] = gender;
    if (request.trimmedBio != serverBio)
        body["bio"] = request.trimmedBio;
    // Both sides are trimmed, so added blanks are no change. request.email stays unset unless the
    // address is sent, and applySaved() relies on that when it updates the device copy.
    if (!emailIsLocked() && editableEmail.trimmed() != originalEmail.trimmed()) {
        request.email = editableEmail.trimmed();
        body["email"] = *request.email;
    }
    if (!phoneIsLocked() && editablePhone.trimmed() != originalPhone.trimmed()) {
        request.phone = editablePhone.trimmed();
        body["phone"] = *request.phone;
    }
    request.body = std::move(body);
    return request;
}

QString ProfileForm::syncFailedSentence()
{
    return formText("Couldn't sync your changes to Wyvra. They're saved on this device — check your connection and save again.");
}

QString ProfileForm::skippedFieldMessage(const QString& field, const QString& label, const json::Value& reasons)
{
    if (json::textMember(reasons, field.toUtf8().constData()) == u"invalid"_s)
        return formText("That %1 doesn't look right.").arg(label);
    return formText("That %1 is already linked to another Wyvra account.").arg(label);
}

void ProfileForm::applySaved(const SaveRequest& request, const QByteArray& answer)
{
    QStringList skipped;
    json::Value reasons = json::Value::object();
    if (const std::optional<json::Value> object = [&]() -> std::optional<json::Value> {
            // Exceptions are switched off, so a broken answer yields a discarded value, which is
            // not an object. No field then counts as refused and the save is taken as complete.
            json::Value value = json::Value::parse(answer.cbegin(), answer.cend(), nullptr, false);
            return value.is_object() ? std::optional(value) : std::nullopt;
        }()) {
        if (const auto list = object->find("skipped"); list != object->end() && list->is_array()) {
            // One entry that is not a string voids the whole list, so skipped is either complete
            // or empty. The reasons below are handled the same way.
            bool strings = true;
            QStringList names;
            for (const auto& entry : *list) {
                if (!entry.is_string()) {
                    strings = false;
                    break;
                }
                names << QString::fromStdString(entry.get<std::string>());
            }
            if (strings)
                skipped = names;
        }
        if (const auto found = object->find("skippedReasons"); found != object->end() && found->is_object()) {
            bool strings = true;
            for (const auto& [key, value] : found->items())
                strings = strings && value.is_string();
            if (strings)
                reasons = *found;
        }
    }

    originalName = request.trimmedName;
    originalAge = age;
    originalGender = gender;
    serverBio = request.trimmedBio;
    const bool emailSkipped = skipped.contains(u"email"_s);
    const bool phoneSkipped = skipped.contains(u"phone"_s);
    // A refused address keeps its old baseline, so hasChanges() stays true and the next save sends
    // it again.
    if (!emailSkipped) {
        originalEmail = editableEmail;
        if (!emailIsLocked()) {
            serverEmail = editableEmail.trimmed();
            serverEmailVerified = false;
        }
    }
    if (!phoneSkipped) {
        originalPhone = editablePhone;
        if (!phoneIsLocked())
            serverPhone = editablePhone.trimmed();
    }
    if (request.email && !emailSkipped)
        WyvraDataService::setProfileEmail(*request.email);
    if (request.phone && !phoneSkipped)
        WyvraDataService::setProfilePhone(*request.phone);

    QStringList messages;
    if (emailSkipped)
        messages << skippedFieldMessage(u"email"_s, formText("email address"), reasons);
    if (phoneSkipped)
        messages << skippedFieldMessage(u"phone"_s, formText("phone number"), reasons);
    if (!messages.isEmpty()) {
        messages << formText("The rest of your profile was saved.");
        saveError = messages.join(u' ');
        saved = false;
        return;
    }
    saved = true;
}

} // namespace wyvra
