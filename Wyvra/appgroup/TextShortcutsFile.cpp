/*
 * Keeps the shortcut list of the current user scope in one container file. readFile() sorts what
 * it finds into missing, readable or unreadable, and mustKeep() stops any write over the last of
 * these. add(), edit() and remove() pass a change to modify(), which holds the lock from the read
 * to the write, while load() only reads and takes no lock. Lists pass through sanitized() on the
 * way out and on the way in.
 */
#include "Wyvra/appgroup/TextShortcutsFile.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/json/Json.h"
#include "platform/log/Log.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::WyvraDataService::TextShortcuts {

namespace {

// The state sets an absent list, which may be written, apart from an unreadable one, which may
// not. Both carry an empty list, so load() does not need to look at the state.
struct StoredFile {
    enum class State { missing, list, unreadable };
    State state = State::missing;
    QList<TextShortcut> shortcuts; // as decoded, not yet sanitised
};

StoredFile readFile(const QString& name)
{
    const auto path = ContainerFile::path(name);
    if (!path || !QFileInfo::exists(*path))
        return {};
    // Some 40,000 shortcuts: far more than anyone types, far less than what stalls a read.
    constexpr qint64 maxFileBytes = 4 * 1024 * 1024;
    const auto bytes = ContainerFile::read(name, maxFileBytes);
    // The file was just seen to exist, so a failed read must not pass for a missing file, which a
    // save would replace.
    if (!bytes)
        return {StoredFile::State::unreadable, {}};
    // An empty file holds nothing that a save could lose.
    if (bytes->trimmed().isEmpty())
        return {};
    auto decoded = json::decodeEach<TextShortcut>(*bytes);
    if (!decoded)
        return {StoredFile::State::unreadable, {}};
    return {StoredFile::State::list, std::move(decoded->values)};
}

// A file that is there but is not a list we can read may hold what a newer program wrote.
bool mustKeep(const QString& name, const StoredFile& current)
{
    if (current.state != StoredFile::State::unreadable)
        return false;
    log::error(log::appgroup(), u"[TextShortcuts] not replacing %1: it cannot be read as a list of shortcuts"_s.arg(name));
    return true;
}

bool writeList(const QString& name, const QList<TextShortcut>& list)
{
    const QByteArray bytes = json::encode(sanitized(list));
    // An encoding that yields no bytes is treated as a failure, so it never empties the file; an
    // empty list still encodes as "[]".
    return !bytes.isEmpty() && ContainerFile::write(name, bytes);
}

} // namespace

QString fileName()
{
    return QString::fromLatin1(fileBaseName) + u'_' + userScope() + u".json"_s;
}

std::optional<QString> fileURL()
{
    return ContainerFile::path(fileName());
}

QList<TextShortcut> load()
{
    return sanitized(readFile(fileName()).shortcuts);
}

bool save(const QList<TextShortcut>& list)
{
    const QString name = fileName();
    // Without a container there is nothing to lock or write, so this is settled before the lock is
    // taken.
    if (!ContainerFile::path(name))
        return false;
    // Waits for another program's read-modify-write, which would otherwise overwrite this save.
    const ContainerFile::Lock lock(name);
    // Read again under the lock only to learn the state; the stored entries themselves are
    // replaced by the given list, not merged with it.
    if (mustKeep(name, readFile(name)))
        return false;
    return writeList(name, list);
}

bool modify(const Change& change)
{
    const QString name = fileName();
    if (!ContainerFile::path(name))
        return false;
    const ContainerFile::Lock lock(name);
    const StoredFile current = readFile(name);
    if (mustKeep(name, current))
        return false;
    // The change sees the sanitised list, so storing its answer also drops invalid entries the
    // file held. When it gives nothing, the file is not written.
    const auto changed = change(sanitized(current.shortcuts));
    return changed && writeList(name, *changed);
}

std::optional<TextShortcutError> add(const QString& shortcut, const QString& phrase)
{
    std::optional<TextShortcutError> error;
    // modify() reports only whether it wrote, so the reason for a refusal leaves through the
    // captured variable. It stays empty too when the change never ran, for instance without a
    // container.
    modify([&](QList<TextShortcut> stored) -> std::optional<QList<TextShortcut>> {
        error = validate(shortcut, phrase, stored, std::nullopt);
        if (error)
            return std::nullopt;
        stored.append(TextShortcut{QUuid::createUuid(), shortcut, phrase});
        return stored;
    });
    return error;
}

std::optional<TextShortcutError> edit(const QUuid& id, const QString& shortcut, const QString& phrase)
{
    std::optional<TextShortcutError> error;
    modify([&](QList<TextShortcut> stored) -> std::optional<QList<TextShortcut>> {
        // Passing the id keeps the entry from clashing with itself, so a change of case alone,
        // "brb" to "BRB", is accepted.
        error = validate(shortcut, phrase, stored, id);
        if (error)
            return std::nullopt;
        const auto entry = std::find_if(stored.begin(), stored.end(), [&](const TextShortcut& s) { return s.id == id; });
        // The entry may have been removed by another program in the meantime. Nothing is stored
        // then, and no error is reported.
        if (entry == stored.end())
            return std::nullopt;
        entry->shortcut = shortcut;
        entry->phrase = phrase;
        return stored;
    });
    return error;
}

void remove(const QUuid& id)
{
    modify([&](QList<TextShortcut> stored) -> std::optional<QList<TextShortcut>> {
        // An id that is not in the list leaves the file unwritten.
        if (stored.removeIf([&](const TextShortcut& s) { return s.id == id; }) == 0)
            return std::nullopt;
        return stored;
    });
}

} // namespace wyvra::WyvraDataService::TextShortcuts
