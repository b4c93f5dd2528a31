#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace wyvra {

// The small popup beside a tapped misspelled word: the checker's replacement, which applies it, and
// a button that closes it. 240 × 56, under the word (above it when there is no room below).
class WordFixPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize preferredSize{240, 56};

    explicit WordFixPopover(const QString& replacement, QWidget* parent = nullptr);

    const QString& replacement() const { return m_replacement; }
    void setOnApply(std::function<void()> onApply) { m_onApply = std::move(onApply); }
    void setOnDismiss(std::function<void()> onDismiss) { m_onDismiss = std::move(onDismiss); }
    void apply();
    void dismiss();
    // Shows the popup with its top at `below`, or its bottom at `above` when the screen ends first.
    void presentAt(const QPoint& below, const QPoint& above);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    QString m_replacement;
    std::function<void()> m_onApply;
    std::function<void()> m_onDismiss;
    QLabel* m_symbol;
    QToolButton* m_replacementButton;
    QToolButton* m_dismissButton;
};

} // namespace wyvra
