#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace wyvra {

class RichTextController;

// The live writing check's sentence suggestion at the bottom of an editing area: "Wyvra suggests",
// the corrected text (at most three lines shown; Apply inserts all of it), Apply and Dismiss.
class WyvraSuggestionBanner final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumLines = 3;

    explicit WyvraSuggestionBanner(QWidget* parent = nullptr);

    const QString& corrected() const { return m_corrected; }
    void setCorrected(const QString& corrected);
    void setOnApply(std::function<void()> onApply) { m_onApply = std::move(onApply); }
    void setOnDismiss(std::function<void()> onDismiss) { m_onDismiss = std::move(onDismiss); }
    void apply();
    void dismiss();
    // The corrected text as the banner shows it: cut after three lines at this width.
    QString shownText() const;

    // Puts a banner over the bottom of `area` that slides in while the controller holds a sentence
    // suggestion and out when it no longer does; Apply and Dismiss go to the controller.
    static WyvraSuggestionBanner* follow(QWidget* area, RichTextController* controller);
    // Where the slide stands: 0 hidden below the edge, 1 in place.
    double presence() const { return m_presence; }
    // Holds the slide at a moment (pictures and tests).
    void showAt(double presence);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    void relayout();
    void cutFor(int width);
    void place();
    void slideTo(double presence);
    void followController();

    QString m_corrected;
    std::function<void()> m_onApply;
    std::function<void()> m_onDismiss;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_text;
    QToolButton* m_applyButton;
    QToolButton* m_dismissButton;
    QPointer<RichTextController> m_controller;
    double m_presence = 1;
    QVariantAnimation m_slide;
};

} // namespace wyvra
