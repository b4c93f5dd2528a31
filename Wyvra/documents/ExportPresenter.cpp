// How an export reaches the user: a save dialog, a small share sheet, or the failure alert, over
// the active window.
#include "Wyvra/documents/LibraryExport.h"

#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/folders/Folders.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "platform/folders/DialogFolders.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::LibraryExport {

namespace {

QString presenterText(const char* text)
{
    // A text with no translation under the context "LibraryExport" comes back as it was passed in,
    // so changing an English text here also drops its translation until the catalogue follows.
    return QCoreApplication::translate("LibraryExport", text);
}

// The file, with a way to hand it on: its address to the clipboard, or its folder opened.
class ExportShareSheet final : public QWidget {
public:
    explicit ExportShareSheet(const QString& file)
    {
        setObjectName(u"exportShareSheet"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(14);
        auto* name = ui::makeLabel(QFileInfo(file).fileName(), ui::font(ui::TextStyle::headline),
                                   ui::SystemColors::current().label, this);
        name->setObjectName(u"exportFileName"_s);
        column->addWidget(name);
        auto* where = ui::makeLabel(QDir::toNativeSeparators(QFileInfo(file).absolutePath()),
                                    ui::font(ui::TextStyle::footnote), ui::SystemColors::current().secondaryLabel, this);
        where->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(where);
        auto* row = new QHBoxLayout;
        auto* copy = new QPushButton(presenterText("Copy"), this);
        copy->setObjectName(u"exportCopyButton"_s);
        // The path is captured by value because the click comes long after the constructor's
        // reference has gone.
        connect(copy, &QPushButton::clicked, this, [this, file] {
            auto* data = new QMimeData;
            data->setUrls({QUrl::fromLocalFile(file)});
            data->setText(QUrl::fromLocalFile(file).toString());
            QApplication::clipboard()->setMimeData(data);
            Sheet::dismiss(this);
        });
        auto* show = new QPushButton(presenterText("Show in Folder"), this);
        show->setObjectName(u"exportShowButton"_s);
        connect(show, &QPushButton::clicked, this, [this, file] {
            // Opens the folder that holds the file, not the file itself: for /a/b/c.pdf that is
            // /a/b.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
            Sheet::dismiss(this);
        });
        auto* done = new BarButton(presenterText("Done"), BarButton::Role::cancel, [this] { Sheet::dismiss(this); }, this);
        row->addWidget(done);
        row->addStretch();
        row->addWidget(show);
        row->addWidget(copy);
        column->addLayout(row);
    }
};

} // namespace

void Presenter::presentFile(const QString& file, bool share)
{
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return; // the file stays in the exports folder
    if (share) {
        Sheet::present(window, new ExportShareSheet(file), false, presenterText("Share"))->fitContentHeight();
        return;
    }
    // On the heap because open() returns at once and the dialog must outlive this call; closing it
    // deletes it.
    auto* dialog = new QFileDialog(window, presenterText("Export"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, as a save needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(platform::DialogFolders::start(platform::DialogFolders::Kind::documents));
    dialog->selectFile(QFileInfo(file).fileName());
    // The dialog is the connection's context, so the handler goes with it. The path is copied and
    // the window held by a QPointer, since both are used after presentFile has returned; a
    // cancelled dialog emits nothing and so copies nothing.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [file, window = QPointer<QWidget>(window)](const QString& target) {
        // Remembered before the copy, so the chosen folder is kept even when writing there fails.
        platform::DialogFolders::remember(platform::DialogFolders::Kind::documents, target);
        // The dialog asked before replacing a file; it goes only when the whole copy has been written.
        if (!platform::Folders::copyReplacing(file, target) && window)
            Presenter::shared().presentFailure(message(Failure::writeFailed));
    });
    dialog->open();
}

void Presenter::presentFailure(const QString& text)
{
    // With no active window there is nothing to attach the alert to, and the text is not shown.
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return;
    // Created with no standard button, so that the single one added below carries the translated
    // text; its reject role also lets Escape close the alert.
    auto* alert = new QMessageBox(QMessageBox::NoIcon, presenterText("Couldn't Export"), text, QMessageBox::NoButton, window);
    ui::fitTitle(alert);
    alert->setObjectName(u"exportFailureAlert"_s);
    alert->addButton(presenterText("OK"), QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the parent window but not the application's other windows.
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

} // namespace wyvra::LibraryExport
