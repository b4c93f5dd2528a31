#pragma once

#include "Wyvra/ondevice/ModelChoice.h"
#include "Wyvra/settings/ModelTiles.h"
#include "Wyvra/settings/SettingsList.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class QLabel;

namespace wyvra {

class ImageGenerationService;
class LLMService;

// The page of the models that run on this computer: the writing engines this computer has memory
// enough for (choose, install, cancel, remove), the on-device image model where this version has
// one, and, once an engine is downloaded, "Prefer On-Device Model". Every action is a call into
// the services; the page mirrors what they publish and which engines are on disk.
class AIModelsPage final : public ui::GroupedPage {
    Q_OBJECT
public:
    explicit AIModelsPage(LLMService& llm, ImageGenerationService& images, QWidget* parent = nullptr);
    // The shared services.
    explicit AIModelsPage(QWidget* parent = nullptr);

    static QString title();
    // The engines listed for a computer with this much memory (GiB), largest first.
    static QList<ModelChoice> enginesFor(double physicalGiB);

    const QMap<ModelChoice, bool>& downloadedStates() const { return m_downloadedStates; }
    void refreshDownloadedStates();
    bool preferLocal() const { return m_preferLocal; }
    void setPreferLocal(bool prefer);

    // What the tile of an engine shows now.
    EngineTile engineTile(ModelChoice choice) const;
    ModelTileRow* tile(ModelChoice choice) const;
    // The tiles' actions.
    void select(ModelChoice choice);
    void load(ModelChoice choice);
    void remove(ModelChoice choice);
    void cancel();

    // A status row under a section: red with the warning triangle, or orange with the info symbol.
    struct StatusLine {
        bool failed = false;
        QString text;
        friend bool operator==(const StatusLine&, const StatusLine&) = default;
    };
    std::optional<StatusLine> engineStatus() const;
    std::optional<StatusLine> imageStatus() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void engineChanged();
    void imageChanged();
    void updateTiles();
    void restyle();

    LLMService& m_llm;
    ImageGenerationService& m_images;
    QMap<ModelChoice, bool> m_downloadedStates;
    bool m_preferLocal = false;
    bool m_wasDownloading = false;
    bool m_wasLoaded = false;

    ui::GroupedSection* m_preferSection = nullptr;
    settings::SwitchRow* m_preferSwitch = nullptr;
    QMap<ModelChoice, ModelTileRow*> m_tiles;
    QWidget* m_engineStatusRow = nullptr;
    QLabel* m_engineStatusText = nullptr;
    ui::GroupedSection* m_imageSection = nullptr;
    ImageModelTileRow* m_imageTile = nullptr;
    QWidget* m_imageStatusRow = nullptr;
    QLabel* m_imageStatusText = nullptr;
    std::optional<StatusLine> m_shownEngineStatus;
    std::optional<StatusLine> m_shownImageStatus;
    ui::Tints m_tints;
};

} // namespace wyvra
