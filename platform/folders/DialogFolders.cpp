/*
 * Picks the starting folder of a file dialog from a defaults entry per kind, which remember()
 * writes and start() reads back, using it only while the folder still exists.
 */
#include "platform/folders/DialogFolders.h"

#include "platform/defaults/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace wyvra::platform::DialogFolders {

namespace {

QString key(Kind kind)
{
    return kind == Kind::pictures ? u"wyvra_dialog_folder_pictures"_s : u"wyvra_dialog_folder_documents"_s;
}

} // namespace

QString start(Kind kind)
{
    if (const auto last = Defaults::standard()->string(key(kind)); last && QFileInfo(*last).isDir())
        return *last;
    const QString desktops = QStandardPaths::writableLocation(kind == Kind::pictures ? QStandardPaths::PicturesLocation
                                                                                       : QStandardPaths::DocumentsLocation);
    // The desktop may name a folder that does not exist, so it is checked like the remembered one.
    if (!desktops.isEmpty() && QFileInfo(desktops).isDir())
        return desktops;
    return QDir::homePath();
}

QString startFor(Kind kind, const QString& fileName)
{
    return start(kind) + u'/' + fileName;
}

void remember(Kind kind, const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    // A file, or a save target not yet written, is no folder, so its parent is stored:
    // /home/a/x.png gives /home/a.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    Defaults::standard()->setString(key(kind), folder);
}

} // namespace wyvra::platform::DialogFolders
