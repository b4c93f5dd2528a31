/*
 * Lists the files the user has given to the AI and lets them add or remove one. Showing the
 * section loads the list once; a gesture changes the state, starts a coroutine against the
 * attachment service and ends in a rebuild that draws the rows anew from that state. The
 * coroutines can outlive the widget, so each holds a weak pointer to it and checks that after its
 * last wait, before touching members. A successful add or removal also fetches the keyboard
 * profile again and tells the owner through the callback.
 */
#include "Wyvra/profile/ProfileFilesSection.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/profile/ProfileSync.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "platform/folders/DialogFolders.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// A free function has no `tr`, so the context is written out; it has to match the class name for
// the translation to be found.
QString unreadable() { return QCoreApplication::translate("ProfileFilesSection", "Couldn't read that file. Please try another one."); }

// Gives the sentence an attachment error carries for the user, and nothing for other exceptions,
// so that callers put their own general sentence in its place. The pointer must hold an exception,
// as it does inside a catch block.
std::optional<QString> attachmentSentence(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AttachmentService::AttachmentError& failure) {
        return failure.sentence();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

ProfileFilesSection::ProfileFilesSection(std::function<void()> onFilesChanged, QWidget* parent)
    : ui::GroupedSection(tr("Your Files"), parent)
    , m_onFilesChanged(std::move(onFilesChanged))
{
    setObjectName(u"profileFilesSection"_s);
    // The rows are built again, not just recoloured, because their icons are pixmaps drawn in the
    // colours of the moment.
    ui::followAppearance(this, [this] {
        restyle();
        rebuild();
    });
}

QString ProfileFilesSection::footerText()
{
    // Read at each rebuild, so a changed setting shows in the footer the next time the section is
    // rebuilt.
    if (WyvraDataService::shareInformation())
        return tr("Add your resume or anything about your work. Wyvra AI reads these when it writes for you.");
    return tr("Wyvra AI uses these only while “Share Information with AI” is on in Settings.");
}

QString ProfileFilesSection::statusText(const Meta& file)
{
    if (file.status == u"failed"_s)
        return tr("Couldn't be read — remove it and try another file.");
    if (file.status == u"ready"_s) {
        const QString summary = file.summary.value_or(QString()).trimmed();
        // A summary of nothing but spaces is trimmed to empty and gets the general sentence
        // instead.
        return summary.isEmpty() ? tr("Ready — Wyvra AI can use this.") : summary;
    }
    // A status other than "failed" and "ready" counts as still being processed, including one this
    // code does not know.
    return tr("Still processing…");
}

QString ProfileFilesSection::contentType(const QString& path)
{
    // Goes by the name alone and does not open the file: "resume.pdf" gives "application/pdf"
    // whatever it contains. An unknown extension falls back to the general binary type.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return u"application/octet-stream"_s;
    return type.name();
}

QCoro::Task<std::optional<QByteArray>> ProfileFilesSection::readFileData(QString path)
{
    // The reading runs on the worker so that a large file does not block the interface. The path
    // is captured by value because the work runs apart from this call.
    auto reading = ProfileSync::worker().run([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // An empty file can't be mapped, so it goes straight to the plain read below, as does a
        // file whose mapping fails.
        if (file.size() > 0) {
            if (uchar* mapped = file.map(0, file.size())) {
                // This makes a deep copy, which is needed because the mapped memory is gone after
                // `unmap`.
                QByteArray bytes(reinterpret_cast<const char*>(mapped), file.size());
                file.unmap(mapped);
                return bytes;
            }
        }
        const QByteArray bytes = file.readAll();
        // `readAll` gives an empty array both for an empty file and for a failed read; the error
        // state tells them apart.
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        return bytes;
    });
    co_return co_await std::move(reading);
}

void ProfileFilesSection::showEvent(QShowEvent* event)
{
    ui::GroupedSection::showEvent(event);
    // Runs each time the section is shown; the flag inside `load` keeps a list already loaded from
    // being asked for again.
    load();
}

QCoro::Task<void> ProfileFilesSection::load()
{
    if (m_hasLoaded)
        co_return;
    QPointer<ProfileFilesSection> self(this);
    // Set before the first wait, so that showing the section again while the request is under way
    // does not start a second one.
    m_hasLoaded = true;
    m_isLoading = true;
    rebuild();
    QList<Meta> files;
    bool loaded = false;
    try {
        auto listing = AttachmentService().profileFiles();
        files = co_await std::move(listing);
        loaded = true;
    } catch (...) {
    }
    // The widget may have been destroyed during the wait, and then no member may be touched.
    if (!self)
        co_return;
    if (!loaded)
        m_hasLoaded = false; // the next appearance asks again
    m_files = std::move(files);
    m_isLoading = false;
    rebuild();
}

void ProfileFilesSection::addFile()
{
    // The old error goes away before the file dialog opens, so it is gone even when the user picks
    // nothing.
    m_errorMessage.reset();
    rebuild();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Add File"), platform::DialogFolders::start(platform::DialogFolders::Kind::documents),
        tr("Documents (*.pdf *.txt *.csv *.md *.docx *.png *.jpg *.jpeg *.heic *.gif *.webp *.bmp *.tif *.tiff)"));
    if (path.isEmpty())
        return;
    // The folder is remembered once a file is picked, whether or not the import then succeeds.
    platform::DialogFolders::remember(platform::DialogFolders::Kind::documents, path);
    importFile(path);
}

QCoro::Task<void> ProfileFilesSection::importFile(QString path)
{
    QPointer<ProfileFilesSection> self(this);
    m_errorMessage.reset();
    const QFileInfo info(path);
    // Folders, missing files and empty files are turned away here, before anything is asked of the
    // service.
    if (!info.isFile() || info.size() <= 0) {
        m_errorMessage = unreadable();
        rebuild();
        co_return;
    }
    const QString name = info.fileName();
    const QString mime = contentType(path);
    // While this name is set, the rebuild shows the uploading row and disables Add File, so the
    // button can't start a second import.
    m_uploadingName = name;
    rebuild();

    const AttachmentService attachments;
    std::optional<QString> failure;
    std::optional<Meta> added;
    try {
        const json::Value body = {{"name", name}, {"mime", mime}, {"sizeBytes", info.size()}, {"purpose", "profile"}};
        // The steps depend on each other: the grant gives the address for the upload and the id
        // for the ingest, and the ingest comes once the bytes are there. An exception at any step
        // skips the rest.
        auto granting = attachments.sendDecoding<AttachmentService::UploadGrant>(
            attachments.authorizedRequest(QString::fromLatin1(AttachmentService::uploadGrantPath), "POST", body));
        const AttachmentService::UploadGrant grant = co_await std::move(granting);
        auto reading = readFileData(path);
        const std::optional<QByteArray> bytes = co_await std::move(reading);
        // The file may have vanished or been emptied since the check above. Throwing puts this
        // case on the same path as a service error, with its own sentence.
        if (!bytes || bytes->isEmpty())
            throw AttachmentService::AttachmentError::friendly(unreadable());
        auto uploading = attachments.upload(*bytes, grant.uploadUrl, mime);
        co_await std::move(uploading);
        auto ingesting = attachments.ingest(grant.attachmentId);
        added = co_await std::move(ingesting);
    } catch (...) {
        failure = attachmentSentence(std::current_exception()).value_or(tr("Couldn't add this file. Please try again."));
    }
    if (!self)
        co_return;
    // Set by the last step alone, so a value here means the whole chain went through; otherwise
    // `failure` holds a sentence.
    if (added) {
        m_files.append(*added);
        CloudAIService::fetchKeyboardProfile();
        if (m_onFilesChanged)
            m_onFilesChanged();
    } else {
        m_errorMessage = failure;
    }
    // Cleared after success and failure alike, since the rebuild would otherwise keep the
    // uploading row and leave the button disabled.
    m_uploadingName.reset();
    rebuild();
}

void ProfileFilesSection::askRemoval(const Meta& file)
{
    // The question does not block, so the file waits here as a copy until the user answers.
    m_pendingDelete = file;
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("Remove “%1”?").arg(file.name), tr("Wyvra AI will stop using it. This can't be undone."),
                                QMessageBox::NoButton, this);
    ui::fitTitle(box);
    box->setObjectName(u"removeFileConfirm"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* remove = box->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    ui::addCancelButton(box, tr("Cancel"));
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove)
            confirmRemoval();
        else
            cancelRemoval();
    });
    // Escape and closing the window end the question too, and the waiting file must not survive
    // it.
    connect(box, &QDialog::finished, this, &ProfileFilesSection::cancelRemoval);
    box->open();
}

void ProfileFilesSection::cancelRemoval()
{
    m_pendingDelete.reset();
}

void ProfileFilesSection::confirmRemoval()
{
    if (!m_pendingDelete)
        return;
    // Taken out before the removal starts, so one question leads to at most one removal.
    const Meta file = *std::exchange(m_pendingDelete, std::nullopt);
    remove(file);
}

// Takes the file by value, because the coroutine goes on using it after the caller has returned.
QCoro::Task<void> ProfileFilesSection::remove(Meta file)
{
    QPointer<ProfileFilesSection> self(this);
    // While the id is in this set, the row shows a spinner in place of its trash button, so the
    // same removal can't be asked for twice.
    m_deletingIds.insert(file.id);
    rebuild();
    std::optional<QString> failure;
    try {
        auto removing = AttachmentService().remove(file.id);
        co_await std::move(removing);
    } catch (...) {
        failure = attachmentSentence(std::current_exception()).value_or(tr("Couldn't remove this file. Please try again."));
    }
    if (!self)
        co_return;
    if (!failure) {
        // Found by id and not by position, since the list may have changed during the wait.
        m_files.removeIf([&file](const Meta& listed) { return listed.id == file.id; });
        CloudAIService::fetchKeyboardProfile();
        if (m_onFilesChanged)
            m_onFilesChanged();
    } else {
        m_errorMessage = failure;
    }
    // Done after a failure as well, so that the trash button comes back and the user can try
    // again.
    m_deletingIds.remove(file.id);
    rebuild();
}

void ProfileFilesSection::setStateForPicture(QList<Meta> files, bool loading, std::optional<QString> uploading, std::optional<QString> error)
{
    // Marks the list as loaded, so that showing the section does not replace the given state with
    // the service's answer.
    m_hasLoaded = true;
    m_files = std::move(files);
    m_isLoading = loading;
    m_uploadingName = std::move(uploading);
    m_errorMessage = std::move(error);
    rebuild();
}

QWidget* ProfileFilesSection::fileRow(const Meta& file)
{
    const auto& colors = ui::SystemColors::current();
    const bool failed = file.status == u"failed"_s;
    auto* row = new QWidget(this);
    row->setObjectName(u"profileFile:"_s + QString::number(file.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(12);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    // A failed file gets the warning sign whatever its type; after that an image goes before a
    // PDF, and the rest share the plain document sign.
    const QString symbol = failed                            ? u"exclamationmark.triangle.fill"_s
                           : file.kind == u"image"_s         ? u"photo"_s
                           : file.mime == u"application/pdf"_s ? u"doc.richtext"_s
                                                             : u"doc.text"_s;
    icon->setPixmap(symbolIcon(symbol, failed ? colors.red : BrandTheme::accent()).pixmap(18, 18));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_tints.label(file.name.isEmpty() ? tr("File") : file.name, ui::font(ui::TextStyle::body), ui::Tints::primary(), row));
    QLabel* status = m_tints.label(statusText(file), ui::font(ui::TextStyle::caption), failed ? ui::Tints::red() : ui::Tints::secondary(), row);
    status->setObjectName(u"fileStatus"_s);
    status->setWordWrap(true);
    // Keeps a long summary to two lines: with a line spacing of 15 the label is at most 32 pixels
    // high.
    status->setMaximumHeight(status->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(status);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    if (m_deletingIds.contains(file.id)) {
        line->addWidget(new ui::Spinner(16, row), 0, Qt::AlignVCenter);
    } else {
        auto* trash = new QToolButton(row);
        trash->setObjectName(u"removeFileButton"_s);
        trash->setAutoRaise(true);
        trash->setIcon(symbolIcon(u"trash"_s, colors.red));
        trash->setCursor(Qt::PointingHandCursor);
        trash->setAccessibleName(tr("Remove %1").arg(file.name));
        // The file is captured by value, because the list it came from can change while the button
        // exists.
        connect(trash, &QToolButton::clicked, this, [this, file] { askRemoval(file); });
        line->addWidget(trash, 0, Qt::AlignVCenter);
    }
    return row;
}

// Draws the section anew from its state: loading line, files, uploading row, Add File, then the
// error. It is called after each change of that state, and the old widgets are hidden at once but
// deleted later.
void ProfileFilesSection::rebuild()
{
    for (const QPointer<QWidget>& row : std::as_const(m_rows)) {
        // Later: the row may hold the button whose press led here.
        if (QWidget* holder = row ? row->parentWidget() : nullptr) {
            holder->hide();
            holder->deleteLater();
        }
    }
    m_rows.clear();
    if (m_addButton) {
        m_addButton->hide();
        m_addButton->deleteLater();
    }
    // Starts afresh, so the collection does not keep dealing with labels that are about to be
    // deleted.
    m_tints = ui::Tints{};
    const auto addLine = [this](QWidget* row) {
        addRow(row);
        m_rows << row;
    };
    // The loading line is for an empty list; files already known stay on screen without it.
    if (m_isLoading && m_files.isEmpty()) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addStretch();
        line->addWidget(new ui::Spinner(16, row));
        line->addWidget(m_tints.label(tr("Loading…"), ui::font(ui::TextStyle::subheadline), ui::Tints::secondary(), row));
        line->addStretch();
        addLine(row);
    }
    for (const Meta& file : std::as_const(m_files))
        addLine(fileRow(file));
    if (m_uploadingName) {
        auto* row = new QWidget(this);
        row->setObjectName(u"uploadingRow"_s);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(new ui::Spinner(16, row));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(m_tints.label(*m_uploadingName, ui::font(ui::TextStyle::body), ui::Tints::primary(), row));
        texts->addWidget(m_tints.label(tr("Reading the file…"), ui::font(ui::TextStyle::caption), ui::Tints::secondary(), row));
        line->addLayout(texts, 1);
        addLine(row);
    }
    m_addButton = new ui::ContentButton(this);
    m_addButton->setObjectName(u"addFileButton"_s);
    m_addButton->setText(tr("Add File"));
    m_addButton->setSymbol(u"doc.badge.plus"_s);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setLook([] {
        ui::ContentButton::Look look;
        look.foreground = BrandTheme::accent();
        look.font = ui::font(ui::TextStyle::body);
        look.alignment = Qt::AlignLeft | Qt::AlignVCenter;
        look.paddingV = 11;
        look.spacing = 10;
        look.glyphSize = 17;
        look.expanding = true;
        return look;
    });
    connect(m_addButton, &QAbstractButton::clicked, this, &ProfileFilesSection::addFile);
    // Disabled while an upload runs; the rebuild at the end of the import makes an enabled button
    // again.
    m_addButton->setEnabled(!m_uploadingName);
    addRow(m_addButton, true);
    if (m_errorMessage) {
        QLabel* text = m_tints.label(*m_errorMessage, ui::font(ui::TextStyle::caption), ui::Tints::red(), this);
        text->setObjectName(u"profileFilesError"_s);
        addLine(text);
    }
    setFooter(footerText());
    // Comes last, when the labels made during this rebuild are all in the collection.
    m_tints.restyle();
}

} // namespace wyvra
