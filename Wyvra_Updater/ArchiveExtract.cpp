#include "Wyvra_Updater/ArchiveExtract.h"

#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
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

// A symbolic link's target stays inside the tree when read from the link's own folder.
bool linkStaysInside(const QString& entryPath, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    int depth = int(entryPath.count(u'/'));
    for (const QString& piece : target.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u"..") {
            if (--depth < 0)
                return false;
        } else if (piece != u".") {
            ++depth;
        }
    }
    return true;
}

QString libraryError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : u"unreadable archive"_s;
}

} // namespace

std::optional<QString> extract(const QString& package, const QString& folder)
{
    std::unique_ptr<archive, ReaderFree> in(archive_read_new());
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(package).constData(), 1 << 16) != ARCHIVE_OK)
        return libraryError(in.get());

    std::unique_ptr<archive, WriterFree> out(archive_write_disk_new());
    // libarchive's own guards besides ours: no "..", no writing through links, nothing replaced.
    // (Paths are made absolute below, after our own check that they stay inside.)
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME
                                                   | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                   | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const QString root = folder.endsWith(u'/') ? folder : folder + u'/';
    int entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return libraryError(in.get());
        const auto path = plainPath(archive_entry_pathname(entry));
        if (!path)
            return u"the package names a path outside its folder"_s;
        if (path->isEmpty())
            continue; // "./" itself
        const char* hard = archive_entry_hardlink(entry);
        // A hard link's entry may carry no type of its own; it stands for a regular file.
        const mode_t type = hard && archive_entry_filetype(entry) == 0 ? mode_t(AE_IFREG) : archive_entry_filetype(entry);
        const mode_t mode = archive_entry_perm(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return u"the package holds a device, pipe or socket"_s;
        if (archive_entry_mode(entry) & (S_ISUID | S_ISGID | S_ISVTX))
            return u"the package asks for set-id bits"_s;
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(*path, QString::fromUtf8(target)))
                return u"the package holds a link that leads outside it"_s;
        }
        if (hard) {
            const auto hardPath = plainPath(hard);
            if (!hardPath || hardPath->isEmpty())
                return u"the package holds a link that leads outside it"_s;
            archive_entry_set_hardlink(entry, QFile::encodeName(root + *hardPath).constData());
        }
        archive_entry_set_pathname(entry, QFile::encodeName(root + *path).constData());
        archive_entry_set_perm(entry, mode & 0777);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        archive_entry_set_uname(entry, nullptr);
        archive_entry_set_gname(entry, nullptr);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return libraryError(out.get());
        if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(in.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return libraryError(in.get());
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return libraryError(out.get());
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return libraryError(out.get());
        ++entries;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return libraryError(out.get());
    if (entries == 0)
        return u"the package is empty"_s;
    return std::nullopt;
}

} // namespace wyvra::updater::ArchiveExtract
