// The studio's way into the user's stickers: an image added as it is, and the sticker library in a
// sheet of its own.

#include "Wyvra/appgroup/Stickers.h"
#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/imagestudio/ImageStudioView.h"
#include "Wyvra/imagestudio/StudioStickers.h"
#include "Wyvra/sync/StickerSync.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/TextStyle.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/text/Characters.h"

#include <QApplication>
#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

std::optional<QByteArray> stickerPng(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "png").write(picture))
        return std::nullopt;
    return bytes;
}

// The sheet's content: the library under a bar with its title and "Done".
class StickersSheetContent final : public QWidget {
public:
    StickersSheetContent(QWidget* library, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(u"studioStickersSheet"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(12, 6, 6, 6);
        auto* title = new QLabel(ImageStudioView::tr("Stickers"), this);
        title->setFont(ui::font(ui::TextStyle::headline));
        title->setAlignment(Qt::AlignCenter);
        auto* done = new BarButton(ImageStudioView::tr("Done"), [this] { Sheet::dismiss(this); }, this);
        done->setObjectName(u"stickersDone"_s);
        bar->addSpacing(done->sizeHint().width());
        bar->addWidget(title, 1);
        bar->addWidget(done);
        column->addLayout(bar);
        library->setParent(this);
        column->addWidget(library, 1);
    }
};

} // namespace

QString ImageStudioView::stickerTitle(const QString& prompt)
{
    if (prompt.isEmpty())
        return tr("Image");
    return platform::leadingCharacters(prompt, 40);
}

QCoro::Task<bool> ImageStudioView::makeSticker(GeneratedImage image)
{
    QPointer<ImageStudioView> self(this);
    const auto failed = [self] {
        if (self)
            self->showToast(tr("Couldn't create a sticker from this image."));
        return false;
    };
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<std::optional<QImage>> loading = ImageStudioStore::loadImage(image.imagePath);
    const std::optional<QImage> picture = co_await std::move(loading);
    if (!picture || picture->isNull())
        co_return failed();
    const QImage source = *picture;
    QFuture<std::optional<QByteArray>> encoding = QtConcurrent::run(&platform::longWorkPool(), [source] { return stickerPng(source); });
    const std::optional<QByteArray> bytes = co_await encoding;
    if (!bytes)
        co_return failed();
    const std::optional<QString> name = WyvraDataService::saveStickerPNG(*bytes);
    if (!name)
        co_return failed();
    const WyvraDataService::StickerEntry entry(stickerTitle(image.prompt), QString(),
                                               WyvraDataService::defaultStickerEmoji.toString(), *name);
    // A list that could not be written (or read: it may hold stickers a newer keyboard wrote) keeps
    // what it had; the picture no list names goes again.
    if (!WyvraDataService::addSticker(entry)) {
        WyvraDataService::deleteStickerImage(*name);
        co_return failed();
    }
    QCoro::connect(LibrarySync::pushSticker(entry), qApp, [](bool) {});
    if (self)
        self->showToast(tr("Added to Stickers"));
    co_return true;
}

bool ImageStudioView::offersStickers()
{
    return bool(StudioStickers::stickersView);
}

void ImageStudioView::showStickers()
{
    if (!offersStickers() || showsStickers())
        return;
    auto* content = new StickersSheetContent(StudioStickers::stickersView(nullptr));
    m_stickers = content;
    Sheet::present(this, content, true);
    Q_EMIT stateChanged();
}

} // namespace wyvra
