#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

namespace wyvra {

class AIAssistantTab;
class ContentButton;

// The card under the transcript that offers the chosen source's missing model: the in-app
// source's language model (through LLMService) or the image source's model. While the model
// downloads it shows the progress, otherwise "Download model". Follows the services' state.
class ModelDownloadCard final : public QWidget {
    Q_OBJECT
public:
    // `onShowModels` opens the models sheet once a download was started (may be empty).
    ModelDownloadCard(AIAssistantTab& tab, std::function<void()> onShowModels, QWidget* parent = nullptr);

    // "Downloading… 42%": the fraction in whole percent, halves away from zero.
    static QString progressText(double fraction);

    bool isImageModel() const;
    bool isDownloading() const;
    double progress() const;
    void startModelDownload();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AIAssistantTab& m_tab;
    std::function<void()> m_onShowModels;
    QLabel* m_title;
    QLabel* m_text;
    QProgressBar* m_bar;
    QLabel* m_progressText;
    QWidget* m_progress;
    QWidget* m_button;
};

} // namespace wyvra
