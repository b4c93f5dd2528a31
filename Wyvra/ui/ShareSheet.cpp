#include "Wyvra/ui/ShareSheet.h"

#include "Wyvra/ui/SymbolIcon.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("ShareSheet", source);
}

// Under the anchor, or above it when the anchor sits at the bottom of its window.
QPoint menuPosition(QWidget* anchor, const QSize& menu)
{
    if (!anchor)
        return QCursor::pos();
    const QPoint below = anchor->mapTo(anchor->window(), QPoint(0, anchor->height()));
    if (below.y() + menu.height() > anchor->window()->height())
        return anchor->mapToGlobal(QPoint(0, -menu.height()));
    return anchor->mapToGlobal(QPoint(0, anchor->height()));
}

// Asks where to save and writes the bytes there whole or not at all, so a failed save leaves an
// older file as it was.
void saveToFile(QWidget* parent, const QString& title, QStandardPaths::StandardLocation folder, const QString& name,
                const QString& filter, const QByteArray& bytes)
{
    const QString path =
        QFileDialog::getSaveFileName(parent, title, QStandardPaths::writableLocation(folder) + u'/' + name, filter);
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        QMessageBox::warning(parent, text("Couldn't Save"),
                             text("Wyvra couldn't write “%1”. Choose another folder and try again.").arg(path));
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QUrl ShareSheet::mailURL(const QString& body)
{
    // Every reserved character encoded, so "&", "#" or "?" in the text stay part of the body.
    return QUrl(u"mailto:?body="_s + QString::fromLatin1(QUrl::toPercentEncoding(body)), QUrl::StrictMode);
}

void ShareSheet::present(QWidget* anchor, const QStringList& items)
{
    QStringList texts;
    for (const QString& item : items)
        if (!item.isEmpty())
            texts.append(item);
    if (texts.isEmpty())
        return;
    const QString joined = texts.join(u"\n\n"_s);
    QPointer<QWidget> parent(anchor);
    QMenu menu(anchor);
    menu.setObjectName(u"shareMenu"_s);
    menu.addAction(symbolIcon(u"doc.on.doc"_s), text("Copy"), [joined] { QGuiApplication::clipboard()->setText(joined); });
    menu.addAction(symbolIcon(u"square.and.arrow.down"_s), text("Save to a File…"), [parent, joined] {
        saveToFile(parent, text("Save Text"), QStandardPaths::DocumentsLocation, u"Wyvra.txt"_s, text("Plain text (*.txt)"),
                   joined.toUtf8());
    });
    menu.addAction(symbolIcon(u"envelope"_s), text("Send by Email…"), [joined] {
        QDesktopServices::openUrl(mailURL(joined));
    });
    menu.exec(menuPosition(anchor, menu.sizeHint()));
}

void ShareSheet::presentImage(QWidget* parent, const QImage& image)
{
    if (image.isNull())
        return;
    QPointer<QWidget> owner(parent);
    QMenu menu(parent);
    menu.setObjectName(u"imageShareMenu"_s);
    menu.addAction(symbolIcon(u"doc.on.doc"_s), text("Copy"), [image] { QGuiApplication::clipboard()->setImage(image); });
    menu.addAction(symbolIcon(u"square.and.arrow.down"_s), text("Save to a File…"), [owner, image] {
        saveToFile(owner, text("Save Image"), QStandardPaths::PicturesLocation, u"Wyvra image.png"_s,
                   text("PNG image (*.png)"), png(image));
    });
    menu.addAction(symbolIcon(u"square.and.arrow.up"_s), text("Open With Default App"), [image] {
        // The desktop's handler needs a file: one in a folder of the session's temporary files.
        static QTemporaryDir folder;
        const QString path = folder.filePath(u"Wyvra image %1.png"_s.arg(QDateTime::currentMSecsSinceEpoch()));
        if (image.save(path, "PNG"))
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    // Asked from a picture, which is large: the menu opens at the pointer.
    menu.exec(QCursor::pos());
}

} // namespace wyvra
