#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace wyvra::ui {

// Mutually exclusive choices side by side on a rounded track, the chosen one raised: the
// desktop's segmented control, in the system colours and following light and dark.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int index() const { return m_index; }
    // Shows a choice without announcing it.
    void setIndex(int index);
    QAbstractButton* segment(int index) const;
    int count() const { return int(m_segments.size()); }

Q_SIGNALS:
    // The user chose another segment.
    void chosen(int index);

private:
    void restyle();

    QList<QAbstractButton*> m_segments;
    int m_index = 0;
};

} // namespace wyvra::ui
