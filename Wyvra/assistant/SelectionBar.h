#pragma once

#include <QWidget>

class QLabel;

namespace wyvra {

class AIAssistantTab;
class ReplySaving;
class BarButton;

// The bar that replaces the composer in selection mode: how many messages are selected, and
// "Share" and "Save" for them (both off while nothing is selected).
class SelectionBar final : public QWidget {
    Q_OBJECT
public:
    SelectionBar(AIAssistantTab& tab, ReplySaving& saving, QWidget* parent = nullptr);

    // The count and the buttons from the tab's selection.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:

    AIAssistantTab& m_tab;
    QLabel* m_count;
    BarButton* m_share;
    BarButton* m_save;
};

} // namespace wyvra
