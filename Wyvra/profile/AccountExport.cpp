/*
 * Writes the exported account data to a private cache folder and offers the user a copy of it
 * elsewhere. Writing asks for the folder first, which creates it when needed, and gives back the
 * path that the sheet is then opened with. Failures on the way to the file come back as an empty
 * optional, while a failed copy is told to the user in a message box. The sheet does not delete
 * the file: its `closed` callback is the caller's moment to do so.
 */
#include "Wyvra/profile/AccountExport.h"

#include "platform/folders/Folders.h"
#include "platform/time/Clock.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "platform/folders/DialogFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::AccountExport {

namespace {

// The strings are looked up in the "ProfilePage" context, so their translations must stay under
// that name.
QString text(const char* source) { return QCoreApplication::translate("ProfilePage", source); }

} // namespace

std::optional<QString> folder()
{
    const std::optional<QString> caches = platform::Folders::caches();
    if (!caches)
        return std::nullopt;
    const QString path = *caches + u"/AccountExport"_s;
    if (!QDir().mkpath(path))
        return std::nullopt;
    // `mkpath` also succeeds for a folder that already exists, so the permissions are set on each
    // call, and a folder that can't be restricted is not used.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return std::nullopt;
    return path;
}

std::optional<QString> write(const QByteArray& data)
{
    const std::optional<QString> directory = folder();
    if (!directory)
        return std::nullopt;
    // Milliseconds are cut down to whole seconds: 1700000000999 gives 1700000000. Two exports
    // within the same second share a name, and the later one replaces the earlier.
    const qint64 seconds = std::trunc(double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0);
    const QString path = *directory + u"/wyvra-account-"_s + QString::number(seconds) + u".json"_s;
    // The bytes go to a temporary file that takes the final name on commit, so a failed write
    // leaves no half-written export under that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Set before the first byte is written, so the data is not readable by others while it is
    // being saved.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write returns before the commit, and the temporary file is then discarded.
    if (file.write(data) != data.size() || !file.commit())
        return std::nullopt;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

void remove(const QString& file)
{
    QFile::remove(file);
}

QWidget* presentSheet(QWidget* parent, const QString& file, std::function<void()> closed)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, text("Your data is ready"),
                                text("Save a copy of %1 where you keep your files.").arg(QFileInfo(file).fileName()), QMessageBox::NoButton,
                                parent);
    ui::fitTitle(box);
    box->setObjectName(u"exportSheet"_s);
    // Closing must delete the box, because `closed` hangs on its destruction.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* save = box->addButton(text("Save a copy…"), QMessageBox::AcceptRole);
    save->setObjectName(u"saveCopyButton"_s);
    box->addButton(text("Cancel"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, save, file](QAbstractButton* clicked) {
        // The signal comes for Cancel too, which has nothing to save.
        if (clicked != save)
            return;
        const QString start = platform::DialogFolders::startFor(platform::DialogFolders::Kind::documents, QFileInfo(file).fileName());
        const QString target = QFileDialog::getSaveFileName(box->parentWidget(), text("Save a copy…"), start, text("JSON (*.json)"));
        // An empty name means the user left the file dialog without choosing.
        if (target.isEmpty())
            return;
        platform::DialogFolders::remember(platform::DialogFolders::Kind::documents, target);
        if (!platform::Folders::copyReplacing(file, target))
            QMessageBox::warning(box->parentWidget(), text("Export my data"), text("Couldn't save the copy there."));
    });
    // Destruction covers the buttons, Escape and the parent going away alike. By then the box is
    // no longer a message box, so the lambda uses nothing but what it captured.
    QObject::connect(box, &QObject::destroyed, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    box->open();
    return box;
}

} // namespace wyvra::AccountExport
