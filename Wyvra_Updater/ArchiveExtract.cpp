#include "Wyvra_Updater/ArchiveExtract.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <sys/stat.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra::updater::ArchiveExtract {

namespace {

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The entry's path made relative and plain ("./a/b" → "a/b"); nothing when it is absolute or
// climbs with "..".
std::optional<QString> plainPath(const char* raw)
{
    if (!raw)
        return std::nullopt;
    const QString path = QString::fromUtf8(raw);
    if (path.isEmpty() || path.startsWith(u'/'))
        return std::nullopt;
    QStringList kept;
    for (const QString& piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u"..")
            return std::nullopt;
        if (piece != u".")
            kept << piece;
    }
    return kept.join(u'/');
}

// The folders a symbolic link's target walks through, read from the link's own folder (the last
// piece, where it ends, is not passed through); nothing when it leaves the tree.
std::optional<QStringList> linkWalk(const QString& entryPath, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return std::nullopt;
    QStringList at = entryPath.split(u'/', Qt::SkipEmptyParts);
    at.removeLast();
    const QStringList pieces = target.split(u'/', Qt::SkipEmptyParts);
    QStringList passed;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i] == u"..") {
            if (at.isEmpty())
                return std::nullopt;
            at.removeLast();
        } else if (pieces[i] != u".") {
            at << pieces[i];
        }
        if (i + 1 < pieces.size() && !at.isEmpty())
            passed << at.join(u'/');
    }
    return passed;
}

Failure failure(archive* a)
{
    const char* text = archive_error_string(a);
    return {kindOfError(archive_errno(a)), text ? QString::fromUtf8(text) : u"unreadable archive"_s};
}

Failure refused(const QString& why)
{
    return {Failure::Kind::badPackage, why};
}

} // namespace

Failure::Kind kindOfError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: // the file size limit of the process
        return Failure::Kind::noSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return Failure::Kind::notPermitted;
    default:
        return Failure::Kind::badPackage;
    }
}

std::optional<Failure> extract(const QString& package, const QString& folder, const Limits& limits)
{
    std::unique_ptr<archive, ReaderFree> in(archive_read_new());
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(package).constData(), 1 << 16) != ARCHIVE_OK)
        return refused(failure(in.get()).text);

    std::unique_ptr<archive, WriterFree> out(archive_write_disk_new());
    // libarchive's own guards besides ours: no "..", no writing through links, nothing replaced.
    // (Paths are made absolute below, after our own check that they stay inside.)
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME
                                                   | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                   | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // By its real path: libarchive refuses to write through a link anywhere on the way, so a
    // temporary folder reached through one would refuse every package.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty())
        return Failure{kindOfError(errno), u"the folder to unpack into is missing"_s};
    const QString root = real + u'/';
    qint64 seen = 0;
    qint64 entries = 0; // written
    qint64 total = 0;
    QSet<QString> links;  // the symbolic links written so far
    QSet<QString> passed; // the places their targets walk through
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return refused(failure(in.get()).text);
        if (++seen > limits.maxEntries)
            return refused(u"the package holds more than %1 entries"_s.arg(limits.maxEntries));
        const auto path = plainPath(archive_entry_pathname(entry));
        if (!path)
            return refused(u"the package names a path outside its folder"_s);
        if (path->isEmpty())
            continue; // "./" itself
        const char* hard = archive_entry_hardlink(entry);
        // A hard link's entry may carry no type of its own; it stands for a regular file.
        const mode_t type = hard && archive_entry_filetype(entry) == 0 ? mode_t(AE_IFREG) : archive_entry_filetype(entry);
        const mode_t mode = archive_entry_perm(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return refused(u"the package holds a device, pipe or socket"_s);
        if (archive_entry_mode(entry) & (S_ISUID | S_ISGID | S_ISVTX))
            return refused(u"the package asks for set-id bits"_s);
        // Holes would let a few bytes of package claim any amount of disk.
        if (archive_entry_sparse_count(entry) > 0)
            return refused(u"the package holds a sparse file"_s);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            const auto walk = target ? linkWalk(*path, QString::fromUtf8(target)) : std::nullopt;
            if (!walk)
                return refused(u"the package holds a link that leads outside it"_s);
            // A link read through another link can leave the tree although each stays inside.
            if (passed.contains(*path))
                return refused(u"the package holds a link that another link's target passes through"_s);
            for (const QString& place : *walk) {
                if (links.contains(place))
                    return refused(u"the package holds a link whose target passes through another link"_s);
                passed.insert(place);
            }
            links.insert(*path);
        }
        if (hard) {
            const auto hardPath = plainPath(hard);
            if (!hardPath || hardPath->isEmpty())
                return refused(u"the package holds a link that leads outside it"_s);
            QStringList at;
            for (const QString& piece : hardPath->split(u'/')) {
                at << piece;
                if (links.contains(at.join(u'/')))
                    return refused(u"the package holds a hard link through a link"_s);
            }
            archive_entry_set_hardlink(entry, QFile::encodeName(root + *hardPath).constData());
        }
        const qint64 size = type == AE_IFREG && !hard ? archive_entry_size(entry) : 0;
        if (size < 0 || size > limits.maxBytes - total)
            return refused(u"the package unpacks to more than %1 bytes"_s.arg(limits.maxBytes));
        total += size;
        archive_entry_set_pathname(entry, QFile::encodeName(root + *path).constData());
        archive_entry_set_perm(entry, mode & 0777);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        archive_entry_set_uname(entry, nullptr);
        archive_entry_set_gname(entry, nullptr);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return failure(out.get());
        if (size > 0) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            qint64 written = 0;
            for (;;) {
                const int read = archive_read_data_block(in.get(), &block, &length, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return refused(failure(in.get()).text);
                // The blocks follow each other without a gap and end at the entry's size.
                if (offset != written || qint64(length) > size - written)
                    return refused(u"the package holds a sparse file"_s);
                if (archive_write_data_block(out.get(), block, length, offset) != ARCHIVE_OK)
                    return failure(out.get());
                written += qint64(length);
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return failure(out.get());
        ++entries;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return failure(out.get());
    if (entries == 0)
        return refused(u"the package is empty"_s);
    return std::nullopt;
}

} // namespace wyvra::updater::ArchiveExtract
