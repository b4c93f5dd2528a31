#pragma once

#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;
class QVBoxLayout;

namespace wyvra {

// The sheet of image sessions to continue in: a row per session with its newest thumbnail, title
// and image count. Choosing a row and deleting one (its context menu, or the Delete key on the
// focused row) go back through the closures; the sheet changes nothing itself and follows the
// sessions its owner hands it again.
class ImageSessionHistorySheet final : public QWidget {
    Q_OBJECT
public:
    ImageSessionHistorySheet(QList<ImageSession> sessions, std::function<std::optional<QString>(const ImageSession&)> coverFor,
                             std::function<qsizetype(const ImageSession&)> countFor, std::function<void(const ImageSession&)> onSelect,
                             std::function<void(const ImageSession&)> onDelete, QWidget* parent = nullptr);

    void setSessions(QList<ImageSession> sessions);
    const QList<ImageSession>& sessions() const { return m_sessions; }

    // The row's actions, as the events drive them.
    void select(const ImageSession& session);
    void remove(const ImageSession& session);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    const ImageSession* sessionOf(QObject* row) const;

    QList<ImageSession> m_sessions;
    std::function<std::optional<QString>(const ImageSession&)> m_coverFor;
    std::function<qsizetype(const ImageSession&)> m_countFor;
    std::function<void(const ImageSession&)> m_onSelect;
    std::function<void(const ImageSession&)> m_onDelete;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace wyvra
