/*
 * Opens the shared suite once and builds on it the current user's id, per-user key names, flags,
 * secrets, the device id and the sign-out wipe. Per-user names end in a scope derived from the
 * stored id, so changing that id points later calls at other keys. Secrets live in the keychain,
 * with an older suite key as a fallback that is moved over when read. Suite, flags, token and
 * device id are kept in process-wide variables, each group under its own mutex.
 */
#include "Wyvra/appgroup/WyvraDataService.h"

#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/TokenAbsence.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "platform/log/Log.h"
#include "shared/SharedKeychain.h"

#include <QDir>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <array>
#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService {

namespace {

// --- suite -------------------------------------------------------------------------------------

std::mutex suiteMutex;
bool suiteOpened = false;
std::shared_ptr<platform::Defaults> suite;

// --- caches ------------------------------------------------------------------------------------

std::mutex flagCacheLock;
QHash<QString, bool> flagCache;

// notLoaded means that the keychain still has to be asked; loadedNone is a remembered absence,
// which authToken() answers without asking.
enum class TokenState { notLoaded, loadedNone, loaded };
std::mutex tokenLock;
TokenState tokenState = TokenState::notLoaded;
QString cachedToken;
// Independent of tokenState: caching a token leaves this mark as it is, and only allowOwnToken()
// and resetForTesting() clear it.
bool noOwnToken = false;

std::mutex deviceIdMutex;
QString cachedDeviceId;

std::mutex userIdLogMutex;
QString lastRejectedUserId;

// None of our programs runs as an app extension; the flag cache only serves reads inside one.
constexpr bool isAppExtension = false;

// The id becomes part of key and file names, so a character such as a slash or a dot must not get
// through. An empty string passes this test, which is why the callers check for emptiness
// themselves.
bool isAcceptableUserId(const QString& id)
{
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'-' || u == u'_';
    });
}

void logRejectedUserIdOnce(const QString& id)
{
    std::lock_guard guard(userIdLogMutex);
    // Only the latest rejected id is remembered: one bad id read many times gives one log line,
    // while two ids in turn are logged at each change.
    if (id == lastRejectedUserId)
        return;
    lastRejectedUserId = id;
    // The id itself is not logged: it came from outside and may be anything.
    log::error(log::appgroup(), u"[WyvraDataService] ignoring a stored user id with unsupported characters (%1 characters)"_s
                                    .arg(id.size()));
}

// The prefix keeps users apart from the signed-out scope: a user whose id is "anon" gets "uanon",
// not "anon".
QString scopeFor(const std::optional<QString>& userId)
{
    return userId ? u"u"_s + *userId : u"anon"_s;
}

// --- sign-out wipe lists -----------------------------------------------------------------------

// Global and per-user key removed.
constexpr std::array wipeListA = {
    "wyvra_notes",
    "wyvra_user_bio", "wyvra_preferred_language", "wyvra_profile_name", "wyvra_profile_bio",
    "wyvra_profile_email", "wyvra_profile_phone", "wyvra_profile_values", "wyvra_ai_memory_enabled",
    "wyvra_share_information", "wyvra_keyboard_rag",
    "wyvra_clipboard_history", "wyvra_clipboard_history_version",
    "wyvra_cloud_ai_provider", "wyvra_cloud_ai_enabled",
    "wyvra_ai_request", "wyvra_ai_response",
    "wyvra_image_gen_request", "wyvra_image_gen_response",
    "wyvra_keyboard_context_turns", "wyvra_conversation_key", "wyvra_conversation_last_turn_at",
    "wyvra_voice_capture_request", "wyvra_voice_capture_result", "wyvra_voice_session_commands",
    "wyvra_voice_session_partial", "wyvra_voice_session_phase", "wyvra_voice_session_error",
    "wyvra_voice_session_active", "wyvra_voice_session_expiry",
};

// Per-user key removed unless the preferences are kept.
constexpr std::array wipeListB = {
    "wyvra_voice_history",
    "wyvra_keyboard_ai_insert_count",
    "wyvra_ai_writing_tone", "wyvra_web_reading_disabled", "wyvra_prefer_local_model",
    "wyvra_use_system_model_fastpath",
    "wyvra_keyboard_panel_glass", "wyvra_touch_offset_x", "wyvra_touch_offset_y", "wyvra_touch_offset_n",
};

// Global files that no program of ours writes any more.
constexpr std::array wipeListC = {
    "wyvra_stickers.json", "wyvra_docs_sync.json", "wyvra_history.json", "wyvra_adaptive_suggestions.json",
};

// Per-user files: base + "_" + scope + ".json".
constexpr std::array wipeListD = {
    "wyvra_stickers", "wyvra_docs_sync", "wyvra_history", "wyvra_adaptive_suggestions", "wyvra_text_shortcuts",
};

void wipeContainerFiles(const QString& scope)
{
    const auto container = containerPath();
    if (!container)
        return;
    QDir dir(*container);
    for (const char* name : wipeListC)
        dir.remove(QString::fromLatin1(name));
    for (const char* base : wipeListD)
        dir.remove(QString::fromLatin1(base) + u'_' + scope + u".json"_s);

    // These names carry a further part after the scope, so they have to be found by listing the
    // folder. The underscore after the scope keeps u12 from matching
    // wyvra_adaptive_suggestions_u123_x.json.
    const QString adaptivePrefix = u"wyvra_adaptive_suggestions_"_s + scope + u'_';
    const auto files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files) {
        if (name.startsWith(adaptivePrefix) && name.endsWith(u".json"_s))
            dir.remove(name);
    }

    // QDir::remove() deletes single files only, so the image folders need removeRecursively() to
    // go together with their contents.
    for (const QString& folder : {u"wyvra_sticker_images_"_s + scope, u"wyvra_sticker_images"_s}) {
        QDir sub(dir.filePath(folder));
        if (sub.exists())
            sub.removeRecursively();
    }
    dir.remove(u"profile-avatar-"_s + scope + u".png"_s);
    dir.remove(u"glide-corpus.jsonl"_s);
}

} // namespace

std::shared_ptr<platform::Defaults> sharedDefaults()
{
    std::lock_guard guard(suiteMutex);
    if (!suiteOpened) {
        // Set before the result is known, so a suite that could not be opened is not tried again
        // and later calls return the same null pointer. The lock spans the opening, so two first
        // calls cannot both open it.
        suiteOpened = true;
        suite = platform::Defaults::openSuite(QString::fromLatin1(appGroupID));
    }
    return suite;
}

std::optional<QString> containerPath()
{
    return platform::Folders::appGroupContainer(QString::fromLatin1(appGroupID));
}

std::optional<QString> currentUserId()
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return std::nullopt;
    const auto stored = defaults->string(QString::fromLatin1(currentUserIdKey));
    if (!stored)
        return std::nullopt;
    // Trimming precedes both tests: " 42 " is accepted as 42, and a string of blanks counts as no
    // user.
    QString id = stored->trimmed();
    if (id.isEmpty())
        return std::nullopt;
    if (!isAcceptableUserId(id)) {
        logRejectedUserIdOnce(id);
        return std::nullopt;
    }
    return id;
}

// The id is stored as given. The checks are in currentUserId(), so an unacceptable id stored here
// reads back as no user and the scope becomes "anon".
void setCurrentUserId(const std::optional<QString>& id)
{
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;
    if (id)
        defaults->setString(QString::fromLatin1(currentUserIdKey), *id);
    else
        defaults->remove(QString::fromLatin1(currentUserIdKey));
}

QString userScope()
{
    return scopeFor(currentUserId());
}

// For user 42, wyvra_notes becomes wyvra_notes_u42; with nobody signed in it is wyvra_notes_anon.
// The scope is read anew on each call, so a key kept across a change of user still names the
// former user's value.
QString perUserKey(const QString& base)
{
    return base + u'_' + userScope();
}

bool boolValue(const QString& key)
{
    if (isAppExtension) {
        if (const auto cached = cachedFlag(key))
            return *cached;
    }
    const auto defaults = sharedDefaults();
    const bool value = defaults && defaults->boolValue(key);
    if (isAppExtension)
        recordFlag(key, value);
    return value;
}

void setBool(bool value, const QString& key)
{
    if (const auto defaults = sharedDefaults())
        defaults->setBool(key, value);
    // Recorded even without a suite, so cachedFlag() gives the value set in this process although
    // nothing was stored.
    recordFlag(key, value);
}

std::optional<bool> cachedFlag(const QString& key)
{
    std::lock_guard guard(flagCacheLock);
    const auto found = flagCache.constFind(key);
    if (found == flagCache.cend())
        return std::nullopt;
    return *found;
}

void recordFlag(const QString& key, bool value)
{
    std::lock_guard guard(flagCacheLock);
    flagCache.insert(key, value);
}

// The keychain takes precedence over the older suite key. An entry found there removes the older
// copy, and if its text is empty it reads as no secret. A locked keychain ends the read at once
// and leaves the older copy alone; only an absent entry or a failed read goes on to that copy.
std::optional<QString> readSecret(const QString& account, const QString& legacyKey)
{
    const auto defaults = sharedDefaults();
    const SharedKeychain::Read stored = SharedKeychain::read(account);
    switch (stored.kind()) {
    case SharedKeychain::Read::Kind::value:
        if (defaults)
            defaults->remove(legacyKey);
        if (stored.text().isEmpty())
            return std::nullopt;
        return stored.text();
    case SharedKeychain::Read::Kind::locked:
        return std::nullopt;
    case SharedKeychain::Read::Kind::absent:
    case SharedKeychain::Read::Kind::failed:
        break;
    }

    const auto legacy = defaults ? defaults->string(legacyKey) : std::nullopt;
    if (!legacy || legacy->isEmpty())
        return std::nullopt;
    // The older copy is removed only once the keychain has accepted the secret. Otherwise it
    // stays, and the next read tries the move again; the caller gets the secret either way.
    if (SharedKeychain::write(*legacy, account))
        defaults->remove(legacyKey);
    return legacy;
}

// An empty string is treated like no value and removes the entry. The result reports on the write
// alone, so a removal returns true.
bool storeSecret(const std::optional<QString>& value, const QString& account, const QString& legacyKey)
{
    bool stored = true;
    if (!value || value->isEmpty())
        SharedKeychain::remove(account);
    else
        stored = SharedKeychain::write(*value, account);
    // A copy left here after a removal would be found by the next readSecret() and written back to
    // the keychain.
    if (const auto defaults = sharedDefaults())
        defaults->remove(legacyKey);
    return stored;
}

std::optional<QString> authToken()
{
    {
        // Both a cached token and a cached absence are answered here. Only the unloaded state goes
        // on to the keychain, and it does so with the lock released, so a slow read does not block
        // other users of the cache.
        std::lock_guard guard(tokenLock);
        if (tokenState == TokenState::loaded)
            return cachedToken;
        if (tokenState == TokenState::loadedNone)
            return std::nullopt;
    }

    const auto token = readSecret(QString::fromLatin1(authTokenAccount), QString::fromLatin1(legacyAuthTokenKey));

    std::lock_guard guard(tokenLock);
    if (token) {
        tokenState = TokenState::loaded;
        cachedToken = *token;
        return token;
    }
    // A locked keyring leaves the cache unloaded, so that a read after unlocking finds the token.
    if (SharedKeychain::read(QString::fromLatin1(authTokenAccount)).kind() == SharedKeychain::Read::Kind::locked)
        return std::nullopt;
    tokenState = TokenState::loadedNone;
    cachedToken.clear();
    return std::nullopt;
}

// The cache is updated whatever storeSecret() reports, so this process goes on with the new token
// even when the keychain did not take it.
void setAuthToken(const std::optional<QString>& token)
{
    storeSecret(token, QString::fromLatin1(authTokenAccount), QString::fromLatin1(legacyAuthTokenKey));
    cacheAuthToken(token);
}

// Touches neither the keychain nor the older key. Passing nothing records a known absence, not an
// unloaded cache, so the next authToken() does not search again.
void cacheAuthToken(const std::optional<QString>& token)
{
    std::lock_guard guard(tokenLock);
    tokenState = token ? TokenState::loaded : TokenState::loadedNone;
    cachedToken = token.value_or(QString());
}

// Only an unloaded cache turns into a known absence; a token that is already cached remains
// available. The mark is set in both cases.
void noteNoStoredSession()
{
    std::lock_guard guard(tokenLock);
    if (tokenState == TokenState::notLoaded)
        tokenState = TokenState::loadedNone;
    noOwnToken = true;
}

bool ownTokenRuledOut()
{
    std::lock_guard guard(tokenLock);
    return noOwnToken;
}

// Lifts the mark only. An absence cached by noteNoStoredSession() stays until a token is cached.
void allowOwnToken()
{
    std::lock_guard guard(tokenLock);
    noOwnToken = false;
}

// Asks the keychain on each call, because the token cache has no state for locked.
bool authTokenIsLocked()
{
    return SharedKeychain::read(QString::fromLatin1(authTokenAccount)).kind() == SharedKeychain::Read::Kind::locked;
}

// The first non-empty id wins: the suite's, then the one in the program's own defaults, then a new
// upper-case UUID. The lock is held throughout, so simultaneous first calls agree on one id.
QString deviceId()
{
    std::lock_guard guard(deviceIdMutex);
    if (!cachedDeviceId.isEmpty())
        return cachedDeviceId;

    const QString key = QString::fromLatin1(deviceIdKey);
    const auto defaults = sharedDefaults();
    const auto standard = platform::Defaults::standard();
    QString id;
    if (const auto stored = defaults ? defaults->string(key) : std::nullopt; stored && !stored->isEmpty())
        id = *stored;
    else if (const auto older = standard->string(key); older && !older->isEmpty())
        id = *older;
    else
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    // An id found in the program's own defaults is thereby copied to the suite. Reading it back
    // after synchronizing makes the cached id the one that the suite now holds, even if that
    // differs from the one just written.
    if (defaults) {
        defaults->setString(key, id);
        defaults->synchronize();
        if (const auto readBack = defaults->string(key); readBack && !readBack->isEmpty())
            id = *readBack;
    } else {
        // Without a suite the id goes to the program's own defaults, where the second lookup above
        // finds it on a later run.
        standard->setString(key, id);
    }
    cachedDeviceId = id;
    return id;
}

void wipeUserData(bool keepPreferences)
{
    // The scope comes from the stored user id, so a sign-out has to wipe before it clears that id;
    // afterwards the same call would address the "anon" keys and files.
    const QString scope = userScope();
    const auto defaults = sharedDefaults();
    if (!defaults)
        return;

    // This global key goes even when the preferences are kept.
    defaults->remove(u"wyvra_voice_history_cloud_sync"_s);
    for (const char* name : wipeListA) {
        const QString base = QString::fromLatin1(name);
        defaults->remove(base);
        defaults->remove(base + u'_' + scope);
    }
    // Only the scoped key is removed for this list, so a global key of the same base name is not
    // touched here.
    if (!keepPreferences) {
        for (const char* name : wipeListB)
            defaults->remove(QString::fromLatin1(name) + u'_' + scope);
    }
    // For each provider the settings go in both their global and scoped form, while the keychain
    // entry is addressed by provider and scope.
    for (const CloudAIProvider provider : allCloudAIProviders) {
        for (const QString& base : {legacyAPIKeyKey(provider), cloudModelKey(provider)}) {
            defaults->remove(base);
            defaults->remove(base + u'_' + scope);
        }
        SharedKeychain::remove(apiKeyAccount(provider, scope));
    }
    wipeContainerFiles(scope);
    for (const auto* key : {"wyvra_cached_lat", "wyvra_cached_lng", "wyvra_cached_loc_at"})
        defaults->remove(QString::fromLatin1(key));
    // One synchronization at the end covers all the removals from the suite above.
    defaults->synchronize();
}

// wipeUserData() leaves the user dictionary in place, so deleting it takes this separate call. The
// scope is passed in, which lets it work after the current id has changed. "anon" and "u42" are
// accepted; "u" alone or "u../x" returns without removing anything.
void removeUserDictionary(const QString& scope)
{
    const auto container = containerPath();
    if (!container)
        return;
    // The scope names a file: only what userScope() can produce is accepted.
    if (scope != u"anon"_s && !(scope.startsWith(u'u') && scope.size() > 1 && isAcceptableUserId(scope.mid(1))))
        return;
    QDir(*container).remove(u"wyvra_user_dictionary_"_s + scope + u".json"_s);
}

// Forgets what this process holds in memory and leaves stored values alone, so the next calls open
// the suite and read the keychain afresh. Each lock is released before the next is taken.
void resetForTesting()
{
    {
        std::lock_guard guard(suiteMutex);
        suiteOpened = false;
        suite.reset();
    }
    {
        std::lock_guard guard(flagCacheLock);
        flagCache.clear();
    }
    {
        std::lock_guard guard(tokenLock);
        tokenState = TokenState::notLoaded;
        cachedToken.clear();
        noOwnToken = false;
    }
    {
        std::lock_guard guard(deviceIdMutex);
        cachedDeviceId.clear();
    }
    std::lock_guard guard(userIdLogMutex);
    lastRejectedUserId.clear();
}

} // namespace wyvra::WyvraDataService
