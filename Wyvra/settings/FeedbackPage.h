#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedLayout;

namespace wyvra {

namespace ui {
class ContentButton;
class GroupedSection;
class GroupedPage;
}

// "Feedback": a short form (name, contact, message) posted to the backend's contact address, then
// a thank-you in its place for the rest of the page's life. Name and contact are filled from the
// signed-in account each time the form appears, never over text already typed. Nothing is kept
// after the page closes.
class FeedbackPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto contactPath = "/api/v1/contact";
    static constexpr int minimumMessageCharacters = 5;

    explicit FeedbackPage(QWidget* parent = nullptr);

    QString name() const;
    QString contact() const;
    QString message() const;
    void setName(const QString& text);
    void setContact(const QString& text);
    void setMessage(const QString& text);

    bool isSubmitting() const { return m_isSubmitting; }
    bool submitted() const { return m_submitted; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    bool canSubmit() const;
    // What a written message still needs before it can be sent (the name, the contact), said under
    // the form; nothing while no message is written or nothing is missing.
    std::optional<QString> missingText() const;

    void prefill();
    // Sends the form; the page lives on its own until the answer (it is not cancelled on leaving).
    void submit();

    // Leading and trailing space separators and tabs removed; line breaks stay.
    static QString trimmed(const QString& text);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showSubmitted();

    QStackedLayout* m_stack;
    ui::GroupedPage* m_form;
    QWidget* m_thanks;
    QLineEdit* m_name;
    QLineEdit* m_contact;
    QPlainTextEdit* m_message;
    QLabel* m_placeholder;
    ui::GroupedSection* m_errorSection;
    ui::ContentButton* m_send;
    bool m_isSubmitting = false;
    bool m_submitted = false;
    std::optional<QString> m_errorText;
};

} // namespace wyvra
