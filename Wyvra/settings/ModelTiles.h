#pragma once

#include "Wyvra/ondevice/ModelChoice.h"
#include "Wyvra/ui/GroupedList.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMessageBox;

namespace wyvra {

class ImageGenerationService;
class SpeechModelDownload;

namespace ui {
class ContentButton;
}

// The rows of the AI models page.

// What a writing engine's tile shows; the page fills it (only the downloading engine has progress).
struct EngineTile {
    ModelChoice choice = ModelChoice::gemma3_1B;
    bool isSelected = false;
    bool isDownloaded = false;
    bool isActive = false;                // selected, downloaded and not downloading
    std::optional<double> downloadProgress; // 0 to 1, only while this engine downloads
    std::optional<double> downloadedMB;
    std::optional<double> totalMB;
    std::optional<double> speedMBps;
    std::optional<QString> eta;
    bool isSupported = true;
    bool isRecommended = false;
    bool isFolderPresent = false;         // a folder is on disk, finished or not

    friend bool operator==(const EngineTile&, const EngineTile&) = default;

    // The engine's texts, translated.
    static QString name(ModelChoice choice);
    static QString badge(ModelChoice choice);
    static QString description(ModelChoice choice);
    // "%.1f GB" of the download size.
    static QString sizeText(double gigabytes);
    // The information line's state while downloading: "120 / 700 MB", or "17%" before the size is known.
    QString progressText() const;
    QString percentText() const;       // "17%"
    std::optional<QString> speedText() const; // "2.4 MB/s", only for a speed above 0
};

// One on-device writing engine: its mark, name and badge, description, size and state, progress
// while it downloads, and its trailing control (cancel, remove, or remove-and-download). A press
// anywhere on a supported tile chooses the engine; the mark chooses it whatever the support.
class ModelTileRow final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onSelect;
        std::function<void()> onDelete;
        std::function<void()> onLoad;
        std::function<void()> onCancel; // may be empty
    };

    ModelTileRow(const EngineTile& tile, Actions actions, QWidget* parent = nullptr);

    const EngineTile& tile() const { return m_tile; }
    // Shows another state; nothing is redrawn when it is the same.
    void setTile(const EngineTile& tile);

    bool showDeleteAlert() const { return m_showDeleteAlert; }
    QMessageBox* deleteAlert() const { return m_alert; }
    void askToRemove();
    static QString removeTitle(ModelChoice choice);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuildState();
    void restyle();

    EngineTile m_tile;
    Actions m_actions;
    bool m_showDeleteAlert = false;
    QPointer<QMessageBox> m_alert;
    ui::Tints m_tints;
    ui::ContentButton* m_mark;
    QLabel* m_badge;
    QLabel* m_stateLabel;
    QWidget* m_stateGlyph;
    QLabel* m_eta;
    QWidget* m_progressBar;
    QWidget* m_downloading;
    QLabel* m_percent;
    QLabel* m_speed;
    ui::ContentButton* m_cancel;
    ui::ContentButton* m_remove;
    ui::ContentButton* m_download;
};

// The on-device image model: it watches the image service and calls it itself.
class ImageModelTileRow final : public QWidget {
    Q_OBJECT
public:
    explicit ImageModelTileRow(ImageGenerationService& service, QWidget* parent = nullptr);

    bool showDeleteAlert() const { return m_showDeleteAlert; }
    QMessageBox* deleteAlert() const { return m_alert; }
    void askToRemove();
    // Re-reads the service.
    void refresh();
    // Whether the model's folder is there and complete.
    bool isDownloadedOnDisk() const;

private:
    ImageGenerationService& m_service;
    bool m_showDeleteAlert = false;
    QPointer<QMessageBox> m_alert;
    ui::Tints m_tints;
    QLabel* m_stateLabel;
    QWidget* m_stateGlyph;
    QString m_stateSymbol;
    std::function<QColor()> m_stateColour;
    QWidget* m_progressBar;
    QLabel* m_detail;
    QWidget* m_downloading;
    QLabel* m_bytes;
    QWidget* m_loading;
    ui::ContentButton* m_cancel;
    ui::ContentButton* m_remove;
    ui::ContentButton* m_download;
};

// The speech model's row: its size, its state, Download, the download's progress with Cancel,
// and Remove once it is in place.
class SpeechModelTileRow final : public QWidget {
    Q_OBJECT
public:
    explicit SpeechModelTileRow(SpeechModelDownload& download, QWidget* parent = nullptr);

    QMessageBox* deleteAlert() const { return m_alert; }
    void askToRemove();
    // Re-reads the download.
    void refresh();

private:
    SpeechModelDownload& m_model;
    QPointer<QMessageBox> m_alert;
    ui::Tints m_tints;
    QLabel* m_size;
    QLabel* m_stateLabel;
    QWidget* m_stateGlyph;
    QString m_stateSymbol;
    std::function<QColor()> m_stateColour;
    QWidget* m_progressBar;
    QLabel* m_detail;
    ui::ContentButton* m_cancel;
    ui::ContentButton* m_remove;
    ui::ContentButton* m_download;
};

// A symbol button of the tiles: the symbol alone, in a colour read when drawn.
ui::ContentButton* symbolButton(const QString& symbol, qreal size, std::function<QColor()> colour, QWidget* parent);
// A thin progress bar in the accent, at most maxWidth wide; the value is read when drawn.
QWidget* progressBar(std::function<double()> value, int maxWidth, QWidget* parent);
// A capsule badge: text in the caption 2 font, bold.
QLabel* capsuleBadge(QWidget* parent);
void styleBadge(QLabel* badge, const QString& text, const QColor& foreground, const QColor& background);

} // namespace wyvra
