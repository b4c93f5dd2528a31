#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace wyvra {

class CapsuleButton;
enum class EditorAIAction;

// The bottom panel the document and notebook editors share, on the secondary grouped background:
// the three AI actions (Write needs a title, Improve and Summarize text; while one runs a progress
// row stands in their place), then whichever lines are present: the AI's error, its notice, the
// offer to undo the AI's replacement, the save error and the sync notice.
class EditorAIPanel final : public QWidget {
    Q_OBJECT
public:
    struct Lines {
        bool hasTitle = false;
        bool hasText = false;
        bool isGenerating = false;
        std::optional<QString> aiError;
        std::optional<QString> aiNotice;
        bool offersUndo = false;
        std::optional<QString> saveError;
        std::optional<QString> syncNotice;
    };

    EditorAIPanel(std::function<void(EditorAIAction)> onAction, std::function<void()> onUndo, QWidget* parent = nullptr);

    void setLines(const Lines& lines);
    // Fonts and colours of the scheme and theme in force.
    void restyle();
    const QList<CapsuleButton*>& pills() const { return m_pills; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_pillRow = nullptr;
    QList<CapsuleButton*> m_pills;
    QWidget* m_generatingRow = nullptr;
    QLabel* m_aiErrorLine = nullptr;
    QWidget* m_aiNoticeRow = nullptr;
    QLabel* m_aiNoticeLine = nullptr;
    QWidget* m_undoRow = nullptr;
    QLabel* m_saveErrorLine = nullptr;
    QLabel* m_syncNoticeLine = nullptr;
};

} // namespace wyvra
