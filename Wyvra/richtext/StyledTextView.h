#pragma once

#include "Wyvra/richtext/AttributedText.h"

#include <QHash>
#include <QTextDocument>
#include <QWidget>

namespace wyvra {

// Shows one styled text, wrapped to the width it is given and as tall as it needs. A click on a
// link opens it when its scheme is one we allow.
class StyledTextView final : public QWidget {
    Q_OBJECT
public:
    explicit StyledTextView(const AttributedText& text, QWidget* parent = nullptr);

    void setAlignment(Qt::Alignment alignment);
    // The colour of text that carries no colour of its own.
    void setTextColor(const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The link under a point, empty when none.
    QString linkAt(const QPoint& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    AttributedText m_text;
    mutable QTextDocument m_document;
    QColor m_color;
    Qt::Alignment m_alignment = Qt::AlignLeading;
    bool m_builtDark = false;
    // Heights at the widths asked since the text last changed: a layout asks at a few widths in
    // turn, and each new width lays the whole text out again.
    mutable QHash<int, int> m_heights;
};

// Opens a link with the desktop's handler when its scheme is allowed; false when refused.
bool openAllowedLink(const QString& link);

} // namespace wyvra
