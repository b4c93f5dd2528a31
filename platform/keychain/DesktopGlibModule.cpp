// The desktop's GLib services, in a module loaded on first use (see platform/modules/ProgramModule.h):
// the Secret Service through libsecret (reads, stores and removals alike, so they agree on every
// session the service offers) and GSettings' input sources. libsecret, GIO and gcrypt with their
// own dependencies would otherwise load with every start, and a signed-out start never reads the
// keyring.
#include "platform/desktop/InputSources.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gio/gio.h>

// The object-path calls let us see locked items without unlocking them and answer a prompt
// by dismissing it; the GObject item wrappers would unlock or prompt on our behalf.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

// The program's log, handed over by the program: the module keeps no log of its own.
std::atomic<SecretServiceKeychain::LogError> logError = nullptr;

void reportError(const QString& message)
{
    if (const auto log = logError.load())
        log(message);
}

constexpr auto busName = "org.freedesktop.secrets";
constexpr auto noPrompt = "/";

// A service that could not be reached is tried again only after this long, so a dead or
// hanging daemon does not block every call in turn.
constexpr auto retryAfter = std::chrono::seconds(10);

const SecretSchema& itemSchema()
{
    static const SecretSchema schema = {
        SecretServiceKeychain::schemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return schema;
}

struct StrvFree { void operator()(gchar** v) const { g_strfreev(v); } };
struct CharFree { void operator()(gchar* p) const { g_free(p); } };
struct VariantUnref { void operator()(GVariant* v) const { g_variant_unref(v); } };
struct ValueUnref { void operator()(SecretValue* v) const { secret_value_unref(v); } };
struct HashUnref { void operator()(GHashTable* h) const { g_hash_table_unref(h); } };

using StrvPtr = std::unique_ptr<gchar*, StrvFree>;
using CharPtr = std::unique_ptr<gchar, CharFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

// Out-parameter for GError**, freed with the holder.
class ErrorOut final {
public:
    ~ErrorOut() { if (m_error) g_error_free(m_error); }
    GError** out() { return &m_error; }
    const GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }

private:
    GError* m_error = nullptr;
};

bool isRemote(const GError* error, const char* name)
{
    CharPtr remote(g_dbus_error_get_remote_error(error));
    return remote && std::strcmp(remote.get(), name) == 0;
}

bool isLocked(const GError* error)
{
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)
        || isRemote(error, "org.freedesktop.Secret.Error.IsLocked");
}

bool isGone(const GError* error)
{
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)
        || isRemote(error, "org.freedesktop.Secret.Error.NoSuchObject");
}

// Our connection or our session ended (daemon restarted, bus closed): a fresh one may work.
bool needsReconnect(const GError* error)
{
    return isRemote(error, "org.freedesktop.Secret.Error.NoSession")
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
}

// Nobody answers for the Secret Service.
bool isUnreachable(const GError* error)
{
    if (error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

QString messageOf(const GError* error)
{
    return QString::fromUtf8(error->message);
}

// The process-wide connection. libsecret keeps one SecretService per process, so every
// instance of ours shares this state and its lock.
class Backend final {
public:
    static Backend& instance()
    {
        static auto* backend = new Backend; // outlives static destructors that may still log
        return *backend;
    }

    std::mutex mutex;

    // The service with an open session, or null (then unavailable() was called).
    SecretService* service()
    {
        if (m_service)
            return m_service;
        const auto now = std::chrono::steady_clock::now();
        if (m_failedAt && now - *m_failedAt < retryAfter)
            return nullptr;
        ErrorOut error;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
        if (!service) {
            unavailable(error ? messageOf(error.get()) : u"unknown error"_s);
            return nullptr;
        }
        // GLib ends the whole process when the shared session bus closes; we answer notAvailable instead.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
        m_service = service;
        m_failedAt.reset();
        return m_service;
    }

    void unavailable(const QString& reason)
    {
        drop();
        secret_service_disconnect(); // a half-made instance (bus up, no session) is not kept either
        m_failedAt = std::chrono::steady_clock::now();
        if (!m_unavailableLogged) {
            m_unavailableLogged = true;
            reportError(u"[Keychain] no Secret Service available: "_s + reason);
        }
    }

    void drop()
    {
        if (!m_service)
            return;
        g_object_unref(m_service);
        m_service = nullptr;
        secret_service_disconnect(); // libsecret's cached instance holds the stale session too
    }

    void noDefaultCollection()
    {
        if (!m_noDefaultLogged) {
            m_noDefaultLogged = true;
            reportError(u"[Keychain] the Secret Service has no default collection"_s);
        }
    }

private:
    Backend() : m_secretErrors(SECRET_ERROR) {} // registers the Secret Service's D-Bus error names

    GQuark m_secretErrors;
    SecretService* m_service = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_failedAt;
    bool m_unavailableLogged = false;
    bool m_noDefaultLogged = false;
};

// One call against the service; fail() turns a GError into our status and says whether the
// whole call should be tried once more on a fresh connection.
class Call final {
public:
    Call(Backend& backend, const char* operation, const KeychainItemQuery& query)
        : m_backend(backend), m_operation(operation), m_query(query) {}
    ~Call() { release(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The service this attempt started with; held, so a drop during the attempt cannot free it.
    SecretService* service() const { return m_service; }
    GDBusConnection* connection() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service)); }

    OSStatus fail(const GError* error)
    {
        if (m_retry) // this attempt is already being repeated on a fresh connection
            return KeychainStatus::notAvailable;
        if (isLocked(error))
            return KeychainStatus::interactionNotAllowed;
        if (isGone(error))
            return KeychainStatus::itemNotFound;
        if (needsReconnect(error) && !m_retried) {
            m_backend.drop();
            m_retry = true;
            m_retried = true;
            return KeychainStatus::notAvailable;
        }
        if (isUnreachable(error) || needsReconnect(error)) {
            m_backend.unavailable(messageOf(error));
            return KeychainStatus::notAvailable;
        }
        const OSStatus status = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)
            ? KeychainStatus::param : KeychainStatus::notAvailable;
        reportError(u"[Keychain] %1 failed for %2/%3: %4 (%5)"_s
                                    .arg(QLatin1StringView(m_operation), m_query.service, m_query.account,
                                         messageOf(error))
                                    .arg(status));
        return status;
    }

    // Runs body(call) under the backend lock until it needs no fresh connection (at most twice).
    template <class Result, class Body>
    static Result run(const char* operation, const KeychainItemQuery& query, Result unavailable, Body body)
    {
        Backend& backend = Backend::instance();
        std::lock_guard guard(backend.mutex);
        Call call(backend, operation, query);
        for (;;) {
            call.release();
            SecretService* service = backend.service();
            if (!service)
                return unavailable;
            call.m_service = SECRET_SERVICE(g_object_ref(service));
            call.m_retry = false;
            Result result = body(call);
            if (!call.m_retry)
                return result;
        }
    }

private:
    void release()
    {
        if (m_service)
            g_object_unref(m_service);
        m_service = nullptr;
    }

    Backend& m_backend;
    const char* m_operation;
    const KeychainItemQuery& m_query;
    SecretService* m_service = nullptr;
    bool m_retry = false;
    bool m_retried = false;
};

HashPtr searchAttributes(const KeychainItemQuery& query, const QString& group)
{
    HashPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(query.service.toUtf8().constData()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(query.account.toUtf8().constData()));
    g_hash_table_insert(attributes.get(), g_strdup("access_group"), g_strdup(group.toUtf8().constData()));
    return attributes;
}

GVariant* itemProperties(const KeychainItemQuery& query, const QString& group)
{
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", SecretServiceKeychain::schemaName);
    g_variant_builder_add(&attributes, "{ss}", "service", query.service.toUtf8().constData());
    g_variant_builder_add(&attributes, "{ss}", "account", query.account.toUtf8().constData());
    g_variant_builder_add(&attributes, "{ss}", "access_group", group.toUtf8().constData());

    const QString label = u"%1 (%2)"_s.arg(query.service, query.account);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.toUtf8().constData()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          g_variant_builder_end(&attributes));
    return g_variant_builder_end(&properties);
}

struct Matches {
    StrvPtr unlocked;
    StrvPtr locked;

    bool empty() const { return count(unlocked) + count(locked) == 0; }
    static guint count(const StrvPtr& paths) { return paths ? g_strv_length(paths.get()) : 0; }
};

// Found items, locked ones included; nothing is unlocked for the search.
std::optional<Matches> search(Call& call, const KeychainItemQuery& query, const QString& group, OSStatus& status)
{
    HashPtr attributes = searchAttributes(query, group);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ErrorOut error;
    if (!secret_service_search_for_dbus_paths_sync(call.service(), &itemSchema(), attributes.get(), nullptr,
                                                   &unlocked, &locked, error.out())) {
        status = call.fail(error.get());
        return std::nullopt;
    }
    return Matches{StrvPtr(unlocked), StrvPtr(locked)};
}

CharPtr defaultCollection(Call& call, OSStatus& status)
{
    ErrorOut error;
    CharPtr path(secret_service_read_alias_dbus_path_sync(call.service(), SECRET_COLLECTION_DEFAULT, nullptr, error.out()));
    if (error)
        status = call.fail(error.get());
    return path;
}

bool inCollection(const gchar* item, const gchar* collection)
{
    const size_t length = std::strlen(collection);
    return std::strncmp(item, collection, length) == 0 && item[length] == '/';
}

// The item a read answers with: normally the only match. Duplicates (left by other tools in
// other collections) resolve to the default collection's item, else any readable one.
struct Chosen {
    const gchar* path = nullptr;
    bool locked = false;
};

Chosen choose(Call& call, const Matches& matches)
{
    if (Matches::count(matches.unlocked) + Matches::count(matches.locked) > 1) {
        OSStatus ignored = 0;
        if (CharPtr collection = defaultCollection(call, ignored)) {
            for (auto [paths, locked] : {std::pair{matches.unlocked.get(), false}, std::pair{matches.locked.get(), true}}) {
                for (gchar** path = paths; path && *path; ++path) {
                    if (inCollection(*path, collection.get()))
                        return {*path, locked};
                }
            }
        }
    }
    if (Matches::count(matches.unlocked) > 0)
        return {matches.unlocked.get()[0], false};
    return {matches.locked.get()[0], true};
}

std::optional<bool> collectionLocked(Call& call, const gchar* collection, OSStatus& status)
{
    ErrorOut error;
    VariantPtr reply(g_dbus_connection_call_sync(
        call.connection(), busName, collection, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) {
        status = call.fail(error.get());
        return std::nullopt;
    }
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    VariantPtr value(inner);
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

// A prompt would ask the user to unlock; we never do, so we dismiss it and report locked.
void dismiss(Call& call, const gchar* prompt)
{
    VariantPtr reply(g_dbus_connection_call_sync(call.connection(), busName, prompt, "org.freedesktop.Secret.Prompt",
                                                 "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                 nullptr, nullptr));
}

const char* contentTypeOf(const QByteArray& data)
{
    // Text lets desktop keyring managers show the value; anything else stays opaque bytes.
    return g_utf8_validate(data.constData(), data.size(), nullptr) ? "text/plain" : "application/octet-stream";
}

} // namespace

namespace {

class LibsecretKeychain final : public Keychain {
public:
    explicit LibsecretKeychain(QString ownGroup) : m_ownGroup(std::move(ownGroup)) {}

    KeychainReadResult copyMatching(const KeychainItemQuery& query) override;
    OSStatus store(const KeychainItemQuery& query, const QByteArray& data, KeychainAccessibility accessibility) override;
    OSStatus remove(const KeychainItemQuery& query) override;

private:
    QString groupOf(const KeychainItemQuery& query) const { return query.accessGroup.value_or(m_ownGroup); }

    QString m_ownGroup;
};

KeychainReadResult LibsecretKeychain::copyMatching(const KeychainItemQuery& query)
{
    const QString group = groupOf(query);
    return Call::run("read", query, KeychainReadResult{KeychainStatus::notAvailable, std::nullopt},
                     [&](Call& call) -> KeychainReadResult {
        OSStatus status = KeychainStatus::success;
        const auto matches = search(call, query, group, status);
        if (!matches)
            return {status, std::nullopt};
        if (matches->empty())
            return {KeychainStatus::itemNotFound, std::nullopt};
        const Chosen item = choose(call, *matches);
        if (item.locked)
            return {KeychainStatus::interactionNotAllowed, std::nullopt};

        ErrorOut error;
        ValuePtr value(secret_service_get_secret_for_dbus_path_sync(call.service(), item.path, nullptr, error.out()));
        if (error)
            return {call.fail(error.get()), std::nullopt};
        if (!value)
            return {KeychainStatus::success, std::nullopt};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return {KeychainStatus::success, QByteArray(bytes, qsizetype(length))};
    });
}

OSStatus LibsecretKeychain::store(const KeychainItemQuery& query, const QByteArray& data,
                                      KeychainAccessibility /*accessibility*/)
{
    // Every accessibility we offer is met by the Secret Service as is: items stay on this
    // machine and are readable while their collection is unlocked.
    const QString group = groupOf(query);
    return Call::run("store", query, KeychainStatus::notAvailable, [&](Call& call) -> OSStatus {
        OSStatus status = KeychainStatus::success;
        const CharPtr collection = defaultCollection(call, status);
        if (status != KeychainStatus::success)
            return status;
        if (!collection) {
            Backend::instance().noDefaultCollection();
            return KeychainStatus::notAvailable;
        }
        const auto locked = collectionLocked(call, collection.get(), status);
        if (!locked)
            return status;
        if (*locked)
            return KeychainStatus::interactionNotAllowed;

        GVariant* secret = nullptr;
        {
            ValuePtr value(secret_value_new(data.constData(), data.size(), contentTypeOf(data)));
            secret = secret_service_encode_dbus_secret(call.service(), value.get());
        }
        if (!secret)
            return KeychainStatus::notAvailable;

        // Replace = true: the service swaps the data of a matching item in place, in one step.
        ErrorOut error;
        VariantPtr reply(g_dbus_connection_call_sync(
            call.connection(), busName, collection.get(), "org.freedesktop.Secret.Collection", "CreateItem",
            g_variant_new("(@a{sv}@(oayays)b)", itemProperties(query, group), secret, TRUE),
            G_VARIANT_TYPE("(oo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
        if (!reply)
            return call.fail(error.get());
        const gchar* prompt = nullptr;
        g_variant_get(reply.get(), "(&o&o)", nullptr, &prompt);
        if (std::strcmp(prompt, noPrompt) != 0) {
            dismiss(call, prompt);
            return KeychainStatus::interactionNotAllowed;
        }
        return KeychainStatus::success;
    });
}

OSStatus LibsecretKeychain::remove(const KeychainItemQuery& query)
{
    const QString group = groupOf(query);
    return Call::run("remove", query, KeychainStatus::notAvailable, [&](Call& call) -> OSStatus {
        OSStatus status = KeychainStatus::success;
        const auto matches = search(call, query, group, status);
        if (!matches)
            return status;
        if (matches->empty())
            return KeychainStatus::itemNotFound;

        int removed = 0;
        bool lockedLeft = Matches::count(matches->locked) > 0;
        for (gchar** path = matches->unlocked.get(); path && *path; ++path) {
            ErrorOut error;
            VariantPtr reply(g_dbus_connection_call_sync(call.connection(), busName, *path,
                                                         "org.freedesktop.Secret.Item", "Delete", nullptr,
                                                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                                         nullptr, error.out()));
            if (!reply) {
                const OSStatus failed = call.fail(error.get());
                if (failed == KeychainStatus::interactionNotAllowed)
                    lockedLeft = true;
                else if (failed != KeychainStatus::itemNotFound) // removed meanwhile by someone else
                    return failed;
                continue;
            }
            const gchar* prompt = nullptr;
            g_variant_get(reply.get(), "(&o)", &prompt);
            if (std::strcmp(prompt, noPrompt) != 0) {
                dismiss(call, prompt);
                lockedLeft = true;
                continue;
            }
            ++removed;
        }
        if (lockedLeft)
            return KeychainStatus::interactionNotAllowed;
        return removed > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
    });
}

// --- GSettings

// The settings of an installed schema, or nothing (GSettings aborts on a schema it does not know).
GSettings* settingsIfInstalled(const char* schemaId)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return nullptr;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

QList<InputSource> gnomeSources()
{
    QList<InputSource> sources;
    GSettings* settings = settingsIfInstalled("org.gnome.desktop.input-sources");
    if (!settings)
        return sources;
    GVariant* value = g_settings_get_value(settings, "sources");
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* type = nullptr;
        const gchar* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s&s)", &type, &id))
            sources.append({QString::fromUtf8(type), QString::fromUtf8(id)});
    }
    if (value)
        g_variant_unref(value);
    g_object_unref(settings);
    return sources;
}

QList<InputSource> ibusEngines()
{
    QList<InputSource> sources;
    GSettings* settings = settingsIfInstalled("org.freedesktop.ibus.general");
    if (!settings)
        return sources;
    gchar** engines = g_settings_get_strv(settings, "preload-engines");
    for (gchar** engine = engines; engine && *engine; ++engine)
        sources.append({u"ibus"_s, QString::fromUtf8(*engine)});
    g_strfreev(engines);
    g_object_unref(settings);
    return sources;
}

} // namespace

} // namespace wyvra::platform

using namespace wyvra::platform;

extern "C" __attribute__((visibility("default"))) Keychain* wyvra_desktop_glib_keychain(const QString& ownGroup,
                                                                                     SecretServiceKeychain::LogError log)
{
    logError = log;
    return new LibsecretKeychain(ownGroup);
}

// Opens the connection and its session on a thread of its own; the first call waits for it.
extern "C" __attribute__((visibility("default"))) void wyvra_desktop_glib_connect_ahead(SecretServiceKeychain::LogError log)
{
    logError = log;
    std::thread([] {
        Backend& backend = Backend::instance();
        std::lock_guard guard(backend.mutex);
        backend.service();
    }).detach();
}

// The GNOME input sources, else IBus's preloaded engines; empty when neither lists any.
extern "C" __attribute__((visibility("default"))) void wyvra_desktop_glib_input_sources(QList<InputSource>& sources)
{
    sources = gnomeSources();
    if (sources.isEmpty())
        sources = ibusEngines();
}
