/*
 * Builds sticker, integrations, search and note-reader widgets in a named state, ready to be
 * pictured. Each maker puts the data, services or hooks its screen needs in place, constructs the
 * widget, and lets settleScreen finish the layout before ownership passes to the caller. The
 * picture generator, the integrations service and the search backend are created on first use and
 * stay for the rest of the process, so a maker has to reset whatever an earlier one may have left
 * in them. A state name that a maker does not know falls through to its plain screen.
 */
#include "tests/support/StickerScreens.h"
#include "tests/support/ScreenCatalogue.h"

#include "Wyvra/appgroup/Stickers.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/github/GithubIntegrationCard.h"
#include "Wyvra/github/GithubReviewService.h"
#include "Wyvra/integrations/IntegrationsHubPage.h"
#include "Wyvra/integrations/SearchView.h"
#include "platform/network/Hosts.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"
#include "Wyvra/stickers/StickerCreatorSheet.h"
#include "Wyvra/stickers/StickerImageProcessor.h"
#include "Wyvra/stickers/StickersView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

// A generator for pictures: it answers nothing and reports what it is told.
class PictureGenerator final : public ImageGenerationService {
public:
    // Handed out by generationStatus(). The one instance is shared between screens, so
    // makeStickerCreatorScreen clears this before it applies a state.
    QString status;
    // Finishes without suspending and yields a default-constructed result. The busy look of the
    // creator comes from flags set on its model, not from a run in progress.
    QCoro::Task<GenerationResult> generate(QString, bool, std::optional<QString>, QList<QByteArray>) override
    {
        co_return GenerationResult{};
    }
    QString generationStatus() const override { return status; }
    QCoro::Task<void> loadModelIfAvailable() override { co_return; }
    QString modelFolder() const override { return u"/nonexistent/wyvra-sd"_s; }
    bool isModelDownloaded() const override { return false; }
};

PictureGenerator& generator()
{
    // The lambda runs once, so the generator is installed on the first call only; later calls hand
    // back the same object and leave the installed service as it is. It is not deleted, so the
    // installed pointer stays valid until the process ends.
    static PictureGenerator* made = [] {
        auto* service = new PictureGenerator;
        ImageGenerationService::install(service);
        return service;
    }();
    return *made;
}

// A sticker subject: a face, a star, a cup... drawn on transparency and fitted to the canvas.
QImage sample(int kind)
{
    QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, so the fill is needed; whatever is not drawn over
    // stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(30, 30, 30), 10));
    const QColor colours[] = {QColor(255, 200, 40), QColor(90, 170, 250), QColor(240, 90, 120), QColor(110, 200, 120),
                              QColor(180, 120, 250)};
    // The colour goes by kind modulo 5 and the shape by kind modulo 3, so a pairing repeats only
    // after 15 kinds. Kinds 0 to 4 give face, star, cup, face, star, each in its own colour. A
    // negative remainder would index before the array, so kind must not be negative.
    painter.setBrush(colours[kind % 5]);
    switch (kind % 3) {
    case 0:
        painter.drawEllipse(QPointF(200, 200), 170, 170);
        painter.setBrush(QColor(30, 30, 30));
        painter.drawEllipse(QPointF(140, 160), 18, 24);
        painter.drawEllipse(QPointF(260, 160), 18, 24);
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, anticlockwise from three o'clock. Starting at 200
        // and spanning 140 degrees ends at 340, which is the lower part of the ellipse and reads
        // as a smile.
        painter.drawArc(QRectF(110, 150, 180, 150), 200 * 16, 140 * 16);
        break;
    case 1: {
        QPainterPath star;
        // Ten points, 36 degrees apart, alternate between radius 180 and radius 80, which makes
        // five tips. The sine is subtracted because y grows downwards: i = 0 lies at 90 degrees,
        // straight up at (200, 30), and i = 1 at 126 degrees, about (153, 145).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 80 : 180;
            const double a = M_PI / 2 + i * M_PI / 5;
            const QPointF point(200 + r * std::cos(a), 210 - r * std::sin(a));
            i == 0 ? star.moveTo(point) : star.lineTo(point);
        }
        star.closeSubpath();
        painter.drawPath(star);
        break;
    }
    default:
        painter.drawRoundedRect(QRectF(90, 110, 200, 230), 30, 30);
        painter.setBrush(Qt::NoBrush);
        // From -90 degrees, the bottom, 180 degrees anticlockwise: only the right half of the
        // ellipse is drawn, bulging from x 300 to x 350 beside the body, which ends at x 290. That
        // is the handle.
        painter.drawArc(QRectF(250, 160, 100, 110), -90 * 16, 180 * 16);
        break;
    }
    // Ends painting before the image is read, so that no painter is still active on it in
    // fitToCanvas.
    painter.end();
    return StickerImageProcessor::fitToCanvas(image);
}

// Encodes in memory: the buffer writes straight into bytes. The result of the write is not looked
// at, and a null image leaves the array empty.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

void storeSamples()
{
    WyvraDataService::setCurrentUserId(u"pictures"_s);
    const char* titles[] = {"Sunny", "Gold star", "Coffee", "Hello", "Night star"};
    QList<WyvraDataService::StickerEntry> list;
    // Each picture is saved while its entry is built, so the pictures are stored before the list
    // that refers to them.
    for (int i = 0; i < 5; ++i)
        list.append(WyvraDataService::StickerEntry(QString::fromUtf8(titles[i]), QString(), u"⭐"_s,
                                                   WyvraDataService::saveStickerPNG(png(sample(i)))));
    // Holds nullopt where the others hold the result of saveStickerPNG, so the library also has to
    // show an entry without a picture.
    list.append(WyvraDataService::StickerEntry(u"Lost picture"_s, QString(), u"🐱"_s, std::nullopt));
    WyvraDataService::saveStickers(list);
}

} // namespace

std::unique_ptr<QWidget> makeStickersScreen(const QString& state, QSize size)
{
    // Called only for its effect: the generator is installed before the view exists.
    generator();
    WyvraDataService::setCurrentUserId(u"pictures"_s);
    // The list is saved under a fixed user id, so it is emptied first; otherwise "empty" asked for
    // after "cards" would find the earlier six stickers.
    WyvraDataService::saveStickers({});
    if (state == u"cards"_s)
        storeSamples();
    auto view = std::make_unique<StickersView>(false);
    settleScreen(*view, size, 6);
    return view;
}

std::unique_ptr<QWidget> makeStickerCreatorScreen(const QString& state, QSize size)
{
    PictureGenerator& images = generator();
    images.status.clear();
    auto view = std::make_unique<StickerCreatorSheet>(&images);
    StickerCreatorModel& model = view->model();
    if (state == u"generating"_s) {
        model.setPrompt(u"a happy cactus"_s);
        // Set by hand with no run behind it, so no finishing run clears it and the busy look holds
        // while the screen settles.
        model.isGenerating = true;
    } else if (state == u"processing"_s) {
        model.setMode(StickerCreatorModel::Mode::upload);
        model.isProcessing = true;
    } else if (state == u"ready"_s || state == u"captioned"_s) {
        model.setPrompt(u"a happy sun"_s);
        model.previewImage = sample(0);
        model.setTitle(u"Sunny"_s);
        if (state == u"captioned"_s) {
            model.setStickerText(u"Good morning!"_s);
            model.setTextPosition(StickerComposer::TextPosition::bottom);
            model.setColorIdx(2);
            model.setStickerBorder(true);
        }
    } else if (state == u"error"_s) {
        model.setPrompt(u"a dragon"_s);
        // Set before generationFailureMessage() is called, so that a message built from the
        // generator's status finds this text.
        images.status = u"Error: The image pool is busy. Please try again."_s;
        model.errorMsg = model.generationFailureMessage();
        // The hook belongs to the class, not to this sheet, and stays in place after the function
        // returns.
        StickerCreatorSheet::openModelsPage = [](QWidget*) {};
    } else if (state == u"upload"_s) {
        model.setMode(StickerCreatorModel::Mode::upload);
    }
    // The fields show what the states were given.
    if (auto* prompt = view->findChild<QLineEdit*>(u"promptField"_s))
        prompt->setText(model.aiPrompt);
    // findChild gives null when the sheet has no field of that name, and the field is then passed
    // over.
    if (auto* caption = view->findChild<QLineEdit*>(u"captionField"_s))
        caption->setText(model.stickerText);
    if (auto* name = view->findChild<QLineEdit*>(u"nameField"_s))
        name->setText(model.title);
    // The flags, the preview image and the error text were assigned as plain members, which
    // signals nothing. This emission tells the sheet to catch up, and it has to come before the
    // screen settles.
    Q_EMIT model.changed();
    settleScreen(*view, size, 6);
    return view;
}

namespace {

// Connections and providers from memory, for pictures.
class PictureIntegrations final : public IntegrationsService {
public:
    // What both loading paths answer with. Makers fill it before they build a page; the inherited
    // connections list is overwritten from it on each successful load.
    QList<Connection> stored;
    // Makes loadConnections() throw; fetchConnections() does not look at it.
    bool fails = false;
    QCoro::Task<QList<ProviderInfo>> fetchProviders() override
    {
        co_return QList<ProviderInfo>{{u"linear"_s, u"Linear"_s, true}, {u"jira"_s, u"Jira"_s, false}};
    }
    QCoro::Task<QList<Connection>> loadConnections() override
    {
        // Thrown before the assignment, so a failed load leaves connections untouched and emits
        // nothing. In a coroutine the exception is held by the task and surfaces where the task is
        // awaited.
        if (fails)
            throw IntegrationsError(u"Couldn't reach Wyvra right now. Check your connection and try again."_s);
        // Updated before changed() goes out, so that listeners already read the new list.
        connections = stored;
        Q_EMIT changes().changed();
        co_return stored;
    }
    QCoro::Task<std::optional<QList<Connection>>> fetchConnections() override
    {
        connections = stored;
        Q_EMIT changes().changed();
        co_return stored;
    }
};

// Created and installed once, like generator(). Values set by one screen are still there for the
// next, so each maker sets fails and stored itself.
PictureIntegrations& integrations()
{
    static PictureIntegrations* made = [] {
        auto* service = new PictureIntegrations;
        IntegrationsService::install(service);
        return service;
    }();
    return *made;
}

} // namespace

// The backend's search for pictures: "kite" finds one of each kind, "zebra" nothing, "broken"
// fails.
FakeBackend& searchBackend()
{
    static auto* backend = [] {
        auto* made = new FakeBackend; // kept for the process: never torn down after the application
        // A successful answer with three empty lists, which is a different case from a failed
        // request.
        made->on("GET", "/api/v1/search").when([](const FakeBackend::Request& r) { return r.queryItem(u"q"_s) == u"zebra"_s; })
            .reply(200, R"({"notes":[],"docs":[],"chats":[]})");
        made->on("GET", "/api/v1/search").when([](const FakeBackend::Request& r) { return r.queryItem(u"q"_s) == u"broken"_s; })
            .reply(503, "{}");
        // Has no condition of its own and so covers the remaining queries, "kite" among them. One
        // note has an empty snippet, so the results include a row with no excerpt.
        made->on("GET", "/api/v1/search")
            .reply(200, R"({"notes":[{"id":"n1","title":"Birds seen in March","snippet":"A red kite circled over the hill for a long time before it dropped towards the field by the river.","content":"x"},
                                     {"id":"n2","title":"Weekend ideas","snippet":"","content":"x"}],
                           "docs":[{"id":"d1","clientUuid":"6F1A0C2E-8A57-4D3B-9E0F-2B1C3D4E5F60","title":"How kites fly: lift, drag and the angle of attack","snippet":"Lift comes from the air deflected downwards by the sail."}],
                           "chats":[{"sessionId":12,"title":"Kite festival packing list","snippet":"Spare line, a repair kit and sunscreen."}]})");
        return made;
    }();
    return *backend;
}

std::unique_ptr<QWidget> makeIntegrationsHubScreen(const QString&, QSize size)
{
    // GitHub heads the list; without a session its request fails and the accounts stay as set.
    IntegrationsHubPage::githubCard = [](QWidget* parent) { return new GithubIntegrationCard(parent); };
    // The list sits on a shared service and is replaced whole, before the page is built. One entry
    // is an organisation with "all", the other a user with "selected", so both variants appear.
    GithubReviewService::shared().installations = {
        {u"a"_s, u"11"_s, u"wyvra-demo"_s, u"Organization"_s, u"all"_s, {}, u"t"_s},
        {u"b"_s, u"12"_s, u"priya"_s, u"User"_s, u"selected"_s, {}, u"t"_s}};
    PictureIntegrations& service = integrations();
    // An earlier connections screen in the "failed" state leaves this set on the shared service.
    service.fails = false;
    service.stored = {{u"c1"_s, u"linear"_s, u"Acme Design"_s, u"2025-01-01"_s, false},
                      {u"c2"_s, u"linear"_s, u"Side project"_s, u"2025-02-01"_s, true}};
    auto view = std::make_unique<IntegrationsHubPage>();
    settleScreen(*view, size, 6);
    return view;
}

std::unique_ptr<QWidget> makeIntegrationConnectionsScreen(const QString& state, QSize size)
{
    PictureIntegrations& service = integrations();
    // Assigned for every state, so a failure asked for earlier does not stick.
    service.fails = state == u"failed"_s;
    service.stored.clear();
    if (state == u"connected"_s)
        service.stored = {{u"c1"_s, u"linear"_s, u"Acme Design"_s, u"2025-01-01"_s, false},
                          {u"c2"_s, u"linear"_s, u"Side project"_s, u"2025-02-01"_s, true}};
    // Drops what an earlier screen loaded. In the "failed" state loadConnections() throws before
    // it replaces this list, so old accounts would otherwise remain in it.
    service.connections.clear();
    auto view = std::make_unique<IntegrationConnectionsPage>(u"linear"_s);
    settleScreen(*view, size, 6);
    return view;
}

std::unique_ptr<QWidget> makeSearchScreen(const QString& state, QSize size)
{
    // The token is shared by the process, so the earlier one, or its absence, is remembered and
    // put back after the search.
    const std::optional<QString> previous = WyvraDataService::authToken();
    WyvraDataService::setAuthToken(u"render"_s);
    // Holds until the function returns, so the fake host stays the backend for the whole search
    // and while the screen settles.
    ScopedSetting url(platform::Hosts::backendVariable, searchBackend().baseUrl().toEncoded());
    // Runs the work at once and ignores the delay, so the search does not wait for a pause in
    // typing.
    SearchView::schedule = [](std::chrono::milliseconds, QObject*, std::function<void()> work) { work(); };
    auto view = std::make_unique<SearchView>([] {}, [](qint64) {});
    // Picks the query that the fake backend answers in the wanted way. Other states, such as
    // "hint", leave it empty, and no search is started.
    const QString typed = state == u"results"_s ? u"kite"_s : state == u"noResults"_s ? u"zebra"_s : state == u"error"_s ? u"broken"_s : QString();
    if (!typed.isEmpty()) {
        view->setQuery(typed);
        QElapsedTimer waited;
        waited.start();
        // The reply can only arrive while events are processed. The wait ends when the search
        // does, or after ten seconds, so a reply that stays away gives a picture of the search in
        // progress instead of a hang.
        while (view->isSearching() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The hook and the token are put back only after the wait, because the search may need them
    // until then.
    SearchView::schedule = {};
    WyvraDataService::setAuthToken(previous);
    settleScreen(*view, size, 6);
    return view;
}

std::unique_ptr<QWidget> makeNoteReaderScreen(const QString&, QSize size)
{
    // The note is handed over directly, so this screen needs neither a search nor the fake
    // backend. The blank line in the text gives the reader two paragraphs to lay out.
    auto view = std::make_unique<NoteReaderSheet>(SearchNote{
        u"n1"_s, std::nullopt, u"Birds seen in March"_s, u""_s,
        u"A red kite circled over the hill for a long time before it dropped towards the field by the river.\n\n"
        "Two buzzards on the fence posts along the lane; a heron standing in the shallows."_s});
    settleScreen(*view, size, 4);
    return view;
}

} // namespace wyvra::testing
