#pragma once

#include <QAbstractButton>
#include <QFont>

#include <functional>

namespace wyvra {

// The rounded capsules of the library: the documents list's filter chips, the editor's type chips
// and its AI pills. Selected: white on the accent; otherwise the accent (or, dimmed, the
// secondary colour) on a tenth of itself. Colours are read when drawn.
class CapsuleButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QFont font;
        int paddingH = 14;
        int paddingV = 7;
        int spacing = 5;
        double symbolSize = 12;
    };
    CapsuleButton(const QString& title, const QString& symbol, Look look, std::function<void()> action,
                  QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // A dimmed capsule still takes presses.
    void setDimmed(bool dimmed);
    bool isDimmed() const { return m_dimmed; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The library's three capsules.
    static CapsuleButton* filterChip(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    static CapsuleButton* typeChip(const QString& type, std::function<void()> action, QWidget* parent = nullptr);
    static CapsuleButton* aiPill(const QString& title, const QString& symbol, std::function<void()> action,
                                 QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    Look m_look;
    bool m_selected = false;
    bool m_dimmed = false;
};

} // namespace wyvra
