#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <optional>

namespace wyvra {

// A box for trying out typing. Its owner binds the text and a focus flag to it and hears of every
// edit the user makes: the text before, the replaced range (UTF-16 units) and the replacement when
// the editor announced them, and the text after. Text the owner pushes in is not reported.
class PracticeTextView final : public QPlainTextEdit {
    Q_OBJECT
public:
    template <typename T>
    struct Binding {
        std::function<T()> get;
        std::function<void(const T&)> set;
    };
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    using OnEdit = std::function<void(const QString& before, const std::optional<Range>& range,
                                      const std::optional<QString>& replacement, const QString& after)>;

    // The delegate of the editor: holds the latest bindings and the edit announced but not yet reported.
    class Coordinator {
    public:
        struct Pending {
            QString old;
            Range range;
            QString replacement;
        };
        explicit Coordinator(PracticeTextView& parent)
            : m_parent(&parent)
        {
        }
        void setParent(PracticeTextView& parent) { m_parent = &parent; }
        // A change is about to be made; always allowed.
        bool shouldChange(const QString& current, Range range, const QString& replacement);
        void didChange(const QString& current);
        void didBeginEditing();
        void didEndEditing();
        const std::optional<Pending>& pending() const { return m_pending; }

    private:
        PracticeTextView* m_parent;
        std::optional<Pending> m_pending;
    };

    PracticeTextView(Binding<QString> text, Binding<bool> isFocused, OnEdit onEdit, QWidget* parent = nullptr);

    // The owner's state changed: text pushed in unreported, focus taken or given up on the next turn.
    void update();

    Coordinator& coordinator() { return m_coordinator; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    Binding<QString> m_text;
    Binding<bool> m_isFocused;
    OnEdit m_onEdit;
    Coordinator m_coordinator;
    bool m_pushing = false;
    QString m_shadow; // the text before the change under way
};

} // namespace wyvra
