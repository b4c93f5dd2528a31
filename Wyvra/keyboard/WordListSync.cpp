/*
 * Synchronises the installed word lists with a signed manifest. run() first removes stale lists,
 * then fetches and verifies the manifest, and then handles the wanted languages one after another.
 * File work goes through one serial queue, while the records are carried along in a local map that
 * is saved with each installed list. A problem with one language sets a flag and lets the others
 * proceed; the flags are reduced to one outcome at the end.
 */
#include "Wyvra/keyboard/WordListSync.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/KeyboardLanguageRegistry.h"
#include "Wyvra/keyboard/WordListText.h"
#include "platform/time/SerialQueue.h"
#include "shared/SecurityRules.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Strict parsing rejects malformed text instead of repairing it, and a relative address fails for
// lack of a scheme or host.
std::optional<QUrl> addressOf(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// One queue for the whole process, so removals, existence checks and installs do not overlap, even
// between separate runs.
platform::SerialQueue& fileQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.wordlists"_s);
    return queue;
}

enum class Install { done, failed };

Install installFile(const QString& folder, const QString& destination, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder))
        return Install::failed;
    // QSaveFile writes to a temporary file and replaces the destination only in commit(), so a
    // failed open or short write leaves the old list intact.
    QSaveFile file(destination);
    if (!ContainerFile::openOwnerOnly(file) || file.write(bytes) != bytes.size() || !file.commit())
        return Install::failed;
    return Install::done;
}

} // namespace

QStringList WordListSync::downloadableCodes(const QStringList& codes)
{
    QStringList wanted;
    const auto& registry = KeyboardLanguageRegistry::byCode();
    for (const QString& code : codes) {
        const auto found = registry.constFind(code);
        if (found != registry.cend() && found->wordList == u"download"_s)
            wanted.append(code);
    }
    return wanted;
}

bool WordListSync::verify(QByteArrayView bytes, const QString& code, const WordListManifest::Entry& entry)
{
    // The cheap size test comes first, so oversized input is neither hashed nor decoded.
    if (bytes.size() != entry.bytes || bytes.size() > WordListFiles::maxBytes)
        return false;
    if (WordListFiles::sha256Hex(bytes) != entry.sha256.toLower())
        return false;
    // A byte-order mark stays in the text (and fails the header), as it would for any reader.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    const auto words = WordListText::parse(text, code);
    return words && words->size() == entry.words;
}

QCoro::Task<WordListSync::Outcome> WordListSync::run(QStringList codes) const
{
    const WordListSync sync = *this; // the members outlive any caller's copy
    const QStringList wanted = downloadableCodes(codes);

    // Stale lists go before anything is asked of the server, on every run.
    // The records travel back through shared state: the queue's work returns nothing.
    const auto loaded = std::make_shared<InstalledWordLists>();
    // The queue's work goes in as a named object: this compiler destroys a temporary passed by
    // value to a coroutine twice.
    auto removeStale = [sync, wanted, loaded] {
        InstalledWordLists records = sync.loadInstalled ? sync.loadInstalled() : InstalledWordLists{};
        const QStringList codes = records.keys();
        for (const QString& code : codes) {
            if (wanted.contains(code))
                continue;
            // The record goes even when the code is not a valid tag, but the file is deleted only
            // for a valid one, because the code becomes part of the path.
            records.remove(code);
            if (SecurityRules::isValidLanguageTag(code) && sync.directory)
                QFile::remove(*sync.directory + u'/' + code + u".txt"_s);
        }
        if (sync.saveInstalled)
            sync.saveInstalled(records);
        *loaded = std::move(records);
    };
    co_await fileQueue().run(removeStale);
    // Read only after the await, when the queue's work has filled the shared map.
    InstalledWordLists installed = *loaded;
    if (wanted.isEmpty() || !sync.directory)
        co_return Outcome::unavailable;

    const auto manifestURL = addressOf(sync.baseURL + u"/langdata/manifest.json"_s);
    const auto signatureURL = addressOf(sync.baseURL + u"/langdata/manifest.sig"_s);
    if (!manifestURL || !signatureURL)
        co_return Outcome::failed;

    QByteArray manifestBytes;
    QByteArray signature;
    try {
        manifestBytes = co_await sync.fetch(*manifestURL);
        signature = co_await sync.fetch(*signatureURL);
    } catch (const NotFound&) {
        co_return Outcome::notPublished;
    } catch (...) {
        co_return Outcome::failed;
    }

    // The signature covers the bytes as received, so it is checked on them before any parsing.
    if (!SecurityRules::verifyWordListSignature(manifestBytes, signature, sync.publicKey))
        co_return Outcome::mismatch;
    const auto manifest = WordListManifest::decode(manifestBytes);
    if (!manifest || manifest->schema != 1)
        co_return Outcome::failed;

    bool failure = false;
    bool notPublished = false;
    bool mismatch = false;
    bool current = false;
    const QString folder = *sync.directory;
    for (const QString& code : wanted) {
        const auto found = manifest->languages.constFind(code);
        // A wanted language the manifest does not list sets no flag; if none is listed, the run
        // ends as unavailable.
        if (found == manifest->languages.cend())
            continue;
        const WordListManifest::Entry entry = *found;
        const QString destination = folder + u'/' + code + u".txt"_s;

        // Kept so that a failed install can put the old record back into the map.
        const std::optional<InstalledWordList> previous =
            installed.contains(code) ? std::optional(installed.value(code)) : std::nullopt;
        auto exists = [destination] { return QFile::exists(destination); };
        const bool fileExists = co_await fileQueue().run(exists);
        // The digests are compared as text, so a change of letter case alone causes a new
        // download. A missing file does too, even if its record is current.
        if (previous && previous->version == entry.version && previous->sha256 == entry.sha256 && fileExists) {
            current = true;
            continue;
        }
        // The path comes from the manifest and must fit this code before it is joined to an
        // address.
        if (!SecurityRules::isValidWordListPath(entry.path, code)) {
            failure = true;
            continue;
        }
        const auto address = addressOf(sync.baseURL + u"/langdata/"_s + entry.path);
        if (!address) {
            failure = true;
            continue;
        }
        QByteArray bytes;
        try {
            bytes = co_await sync.fetch(*address);
        } catch (const NotFound&) {
            notPublished = true;
            continue;
        } catch (...) {
            failure = true;
            continue;
        }
        // Inserted before the lambda is made, because the lambda copies the map and that copy, new
        // record included, is what gets saved.
        installed.insert(code, InstalledWordList{entry.version, entry.sha256});
        auto install = [sync, bytes, code, entry, folder, destination, installed] {
            if (!verify(bytes, code, entry))
                return 1;
            if (installFile(folder, destination, bytes) != Install::done)
                return 2;
            // Saved only once the file is in place. If the process stops between the two steps,
            // the old record no longer fits the manifest and the next run downloads the list
            // again.
            if (sync.saveInstalled)
                sync.saveInstalled(installed);
            return 0;
        };
        const int step = co_await fileQueue().run(install);
        // Step 1 is a list that failed verification, step 2 a file that could not be written.
        // Without the rollback, the next language's install would save this record as well.
        if (step != 0) {
            // The old file and its record stay as they were.
            if (previous)
                installed.insert(code, *previous);
            else
                installed.remove(code);
            (step == 1 ? mismatch : failure) = true;
            continue;
        }
        current = true;
    }

    // The order ranks the flags: with one list installed and another failed, the outcome is
    // failed, so the caller tries again, and the rerun skips the list that is already current.
    if (failure)
        co_return Outcome::failed;
    if (notPublished)
        co_return Outcome::notPublished;
    if (mismatch)
        co_return Outcome::mismatch;
    if (current)
        co_return Outcome::ready;
    co_return Outcome::unavailable;
}

} // namespace wyvra
