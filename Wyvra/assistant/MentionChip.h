#pragma once

#include <QAbstractButton>

namespace wyvra {

// The chip that completes an "@ai" mention in a shared chat: "@ai" in the accent, then
// "Ask Wyvra AI", on a capsule of the accent. Its press is the screen's (insertMention).
class MentionChip final : public QAbstractButton {
    Q_OBJECT
public:
    explicit MentionChip(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace wyvra
