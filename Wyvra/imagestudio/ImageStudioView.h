#pragma once

#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace wyvra {

class AdaptiveGrid;
namespace ui {
class SegmentedControl;
} // namespace ui
class ImageGenerationService;
class ImageStudioStore;
class SessionFolderModel;
class SessionImagesModel;
class StudioThumbnails;

// One image file of the studio folder by its file name, decoded off the main thread through the
// store's cache. Fill mode covers the whole area and crops; fit mode shows the whole picture.
// The file is asked for once the view is first painted, so a long list reads only what scrolls
// into sight; until the picture is in, a spinner on the placeholder colour.
class StoredImageView final : public QWidget {
    Q_OBJECT
public:
    StoredImageView(const QString& name, bool fill, QWidget* parent = nullptr);
    // The picture of the old name stays until the new one's load has answered.
    void setName(const QString& name);
    const QString& name() const { return m_name; }
    bool hasImage() const { return m_image.has_value(); }
    const std::optional<QImage>& image() const { return m_image; }
    // A load has been asked for the current name.
    bool isLoadRequested() const { return m_requested; }
    void setRadius(qreal radius) { m_radius = radius; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void load();

    QString m_name;
    bool m_fill;
    qreal m_radius = 0;
    std::optional<QImage> m_image;
    qint64 m_loadToken = 0;
    bool m_requested = false;
    int m_spinTimer = 0;
    int m_phase = 0;
};

// One attached reference image: the bytes sent to the generator and the picture the strip shows.
struct ReferenceImage {
    QUuid id;
    QByteArray data;
    QImage thumbnail;
};

// The image offered in a share menu; a new id for every share.
struct ShareItem {
    QUuid id;
    QImage image;
};

// The image studio: a prompt, generated images stored per session, and a gallery of the
// sessions as folders. The screen owns all of the studio's view state; its panels read the shared
// store each time they are built and act through the screen's operations.
class ImageStudioView final : public QWidget {
    Q_OBJECT
public:
    enum class Segment { create, gallery };

    struct ShapeOption {
        QString value;
        QString label;
        QString icon;
    };
    static const QList<ShapeOption>& shapeOptions();
    static const ShapeOption& shapeOption(const QString& value);

    // The camera, which lives with the assistant's views above this area: the shell lends it.
    // Without one (or when it says there is no camera) "Take Photo" is not offered.
    struct Camera {
        std::function<bool()> available;
        // Shows the capture over `parent`'s window; `done` gets the picture, or nothing when the
        // user cancelled; the cover closes itself.
        std::function<void(QWidget* parent, std::function<void(std::optional<QImage>)> done)> open;
    };
    static void setCamera(Camera camera);
    static bool cameraAvailable();

    // A reference as it is kept: JPEG bytes (at most `referenceByteLimit` where any of the sizes
    // and qualities reaches it) and the redrawn picture they came from.
    struct EncodedReference {
        QByteArray data;
        QImage picture;
    };
    static constexpr qsizetype referenceByteLimit = 716800;
    static constexpr int maximumReferences = 3;
    static std::optional<EncodedReference> encodeReference(const QImage& picture);

    explicit ImageStudioView(QWidget* parent = nullptr);
    ~ImageStudioView() override;

    // --- State (main thread)
    Segment segment() const { return m_segment; }
    const std::optional<QUuid>& sessionID() const { return m_sessionID; }
    const QString& promptText() const { return m_promptText; }
    const QString& aspectRatio() const { return m_aspectRatio; }
    bool isGenerating() const { return m_isGenerating; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const std::optional<QString>& saveToast() const { return m_saveToast; }
    const std::optional<GeneratedImage>& viewing() const { return m_viewing; }
    const std::optional<QUuid>& activeGenerationID() const { return m_activeGenerationID; }
    bool didInitialLoad() const { return m_didInitialLoad; }
    bool promptFocused() const { return m_promptFocused; }
    const QList<ReferenceImage>& references() const { return m_references; }
    int referencesEpoch() const { return m_referencesEpoch; }
    bool referencesArePlacedByApp() const { return m_referencesArePlacedByApp; }
    const std::optional<QUuid>& activeReuseID() const { return m_activeReuseID; }
    const std::optional<ShareItem>& shareItem() const { return m_shareItem; }

    void setSegment(Segment segment);
    void setPromptText(const QString& text);
    void setAspectRatio(const QString& ratio);
    void setViewing(std::optional<GeneratedImage> image);

    // --- Operations
    QCoro::Task<void> initialLoad();
    void startNewSession();
    void switchSession(const QUuid& id);
    QCoro::Task<void> deleteSession(QUuid id);
    QCoro::Task<void> deleteViewedImage(GeneratedImage image);
    void showToast(const QString& text);
    bool canGenerate() const;
    void startGeneration();
    void stopWaiting();
    void reusePrompt(const GeneratedImage& image);
    QCoro::Task<void> runGeneration(QString prompt, QList<ReferenceImage> references, QUuid token);
    QCoro::Task<void> saveToPhotos(GeneratedImage image);
    QCoro::Task<void> shareImage(GeneratedImage image);
    // Adds the whole picture, as it is, to the user's stickers and says so on the toast; true when
    // it was added.
    QCoro::Task<bool> makeSticker(GeneratedImage image);
    // The first 40 characters of the prompt, "Image" for none.
    static QString stickerTitle(const QString& prompt);
    // The sticker library in a sheet; only where this version has one (offersStickers).
    static bool offersStickers();
    void showStickers();
    bool showsStickers() const { return m_stickers && m_stickers->isVisible(); }

    // --- Reference images
    QCoro::Task<void> addReference(QByteArray bytes);
    QCoro::Task<void> addReferenceFile(QString path);
    QCoro::Task<void> addCameraPicture(QImage picture);
    void removeReference(const QUuid& id);
    QCoro::Task<void> restoreReferences(QStringList paths, QUuid token);
    // The attach menu's items.
    void choosePhoto();
    void chooseFile();
    void takePhoto();
    // The task of the reference restore reusePrompt() started last; tests wait on it.
    QCoro::Task<void>* lastRestore() { return m_lastRestore ? &*m_lastRestore : nullptr; }
    // The task of the run startGeneration() started last; tests wait on it.
    QCoro::Task<void>* lastRun() { return m_lastRun ? &*m_lastRun : nullptr; }
    void showHistory();

    // How many result cards are made at a time, newest first.
    static constexpr qsizetype cardBatch = 20;

    // How long a toast stays, in milliseconds.
    static constexpr int toastMilliseconds = 2200;

Q_SIGNALS:
    // Any change of the view state.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildCreatePanel(QWidget* page);
    void buildGallery(QWidget* page);
    void rebuildCreateList();
    void rebuildGallery();
    void refreshComposer();
    void refreshProgressStatus();
    // The field's height for its text at `fieldWidth` (its width now when none).
    void fitPromptHeight(int fieldWidth = 0);
    void showEarlierCardsNearTop();
    void refresh();
    void openViewer();
    void placeToast();
    void scrollToBottom();
    void openSessionFolder(const QUuid& id);
    void rebuildReferenceStrip();
    QWidget* buildResultCard(const GeneratedImage& image, QWidget* parent);

    ImageStudioStore& m_store;
    ImageGenerationService& m_imageGen;

    Segment m_segment = Segment::create;
    std::optional<QUuid> m_sessionID;
    QString m_promptText;
    QString m_aspectRatio;
    bool m_isGenerating = false;
    std::optional<QString> m_errorText;
    std::optional<GeneratedImage> m_viewing;
    std::optional<QString> m_saveToast;
    std::optional<QUuid> m_activeGenerationID;
    bool m_didInitialLoad = false;
    bool m_promptFocused = false;
    bool m_referencesArePlacedByApp = false;
    QList<ReferenceImage> m_references;
    int m_referencesEpoch = 0;
    std::optional<QUuid> m_activeReuseID;
    std::optional<ShareItem> m_shareItem;
    QSet<QUuid> m_expandedRefinements; // the cards whose refined prompt is open
    std::optional<QCoro::Task<void>> m_lastRun;
    std::optional<QCoro::Task<void>> m_lastRestore;
    qsizetype m_shownImageCount = -1;
    // The create list's cards: made for the session's images from this index on.
    qsizetype m_cardsFrom = 0;
    std::optional<QUuid> m_cardsSession;
    bool m_cardsKnown = false;
    bool m_addingEarlierCards = false;
    bool m_shownGenerating = false;

    // Widgets
    ui::SegmentedControl* m_segments = nullptr;
    QStackedWidget* m_panels = nullptr;
    QScrollArea* m_createScroll = nullptr;
    QWidget* m_fade = nullptr;
    QVBoxLayout* m_createRows = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QToolButton* m_clear = nullptr;
    QToolButton* m_generate = nullptr;
    QToolButton* m_shape = nullptr;
    QToolButton* m_attach = nullptr;
    QAction* m_takePhoto = nullptr;
    QWidget* m_referenceStrip = nullptr;
    QStackedWidget* m_galleryStack = nullptr;
    AdaptiveGrid* m_galleryGrid = nullptr;
    QWidget* m_galleryEmpty = nullptr;
    QWidget* m_folderPage = nullptr;
    QLabel* m_folderTitle = nullptr;
    AdaptiveGrid* m_imagesGrid = nullptr;
    StudioThumbnails* m_thumbnails = nullptr;
    SessionFolderModel* m_folderModel = nullptr;
    SessionImagesModel* m_imagesModel = nullptr;
    QUuid m_imagesModelSession;
    std::optional<QUuid> m_openFolder;
    QLabel* m_toast = nullptr;
    QPointer<QLabel> m_progressStatus; // the progress card's status line while it shows
    QPointer<QWidget> m_viewer;
    QPointer<QWidget> m_history;
    QPointer<QWidget> m_stickers;
    bool m_updatingPrompt = false;
};

} // namespace wyvra
