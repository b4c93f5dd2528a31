#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace wyvra {

// A code block of a markdown answer: a dark card with the language, a copy button and the code,
// which scrolls sideways instead of wrapping.
class CodeBlockView final : public QWidget {
    Q_OBJECT
public:
    CodeBlockView(QString code, std::optional<QString> language, QWidget* parent = nullptr);

    bool isCopied() const { return m_copied; }
    // Puts the code on the clipboard and shows "Copied" for 1.2 seconds.
    void copy();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setCopied(bool copied);

    QString m_code;
    bool m_copied = false;
    QToolButton* m_copyButton = nullptr;
};

} // namespace wyvra
