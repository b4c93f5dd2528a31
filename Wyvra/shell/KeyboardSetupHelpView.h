#pragma once

#include "Wyvra/ui/Tints.h"
#include "Wyvra/ui/ContentButton.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;

namespace wyvra {

// The help for the two setups that need the user's hands in the system's settings: adding the
// Wyvra keyboard on the phone (iosKeyboard) and the desktop's accessibility support that Wyvra
// Suggests needs for its helper (macAccessibility). A sheet with an introduction, numbered steps,
// common problems and three ways on: the settings, the FAQ page, an e-mail to support carrying
// diagnostics. Every step through it is reported as an "onboarding_help" event.
class KeyboardSetupHelpView final : public QWidget {
    Q_OBJECT
public:
    enum class Topic { iosKeyboard, macAccessibility };

    explicit KeyboardSetupHelpView(Topic topic, QWidget* parent = nullptr);

    Topic topic() const { return m_topic; }

    static QString introduction(Topic topic);
    static QStringList steps(Topic topic);
    static QList<std::pair<QString, QString>> problems(Topic topic); // (problem, answer)
    static QString emailSubject(Topic topic);
    static QString topicWord(Topic topic);

    // Reports the event, then runs the action.
    static void trackHelp(const QString& subtype, const std::function<void()>& action);
    void openSettings();
    void openFAQ();
    void emailSupport();

    static QString supportEmailBody(Topic topic);
    static QString setupStatusLine(Topic topic);
    static QString deviceModelIdentifier();
    // The mailto link with the subject and body encoded so that the query keeps two parameters;
    // invalid when it does not form a URL.
    static QUrl supportEmailUrl(Topic topic);
    static QUrl faqURL();
    static QUrl contactURL();
    // The support address (a setting: WYVRA_SUPPORT_EMAIL).
    static QString supportAddress();
    // Where the desktop stands on accessibility, as one line for the user (macAccessibility):
    // the bus's answer, nothing when the desktop has no accessibility service.
    static QString accessibilityBusLine(std::optional<bool> enabled);
    // Asks the desktop's accessibility bus and shows the answer in `line` (the screens' status).
    static void showAccessibilityBusLine(QLabel* line);
    // Opens the desktop's accessibility settings; where this desktop has no settings program we
    // know, a message over `parent` says so and where to look instead.
    static void openAccessibilitySettings(QWidget* parent);
    static QString noAccessibilitySettingsText();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restyle();

    Topic m_topic;
    ui::Tints m_labels;
    QLabel* m_busLine = nullptr;
};

// The "Need help?" button under setup controls: opens the setup help of its topic as a sheet.
class NeedHelpLink final : public ui::ContentButton {
    Q_OBJECT
public:
    explicit NeedHelpLink(KeyboardSetupHelpView::Topic topic, QWidget* parent = nullptr);

    KeyboardSetupHelpView::Topic topic() const { return m_topic; }
    bool showHelp() const { return m_sheet != nullptr; }

private:
    KeyboardSetupHelpView::Topic m_topic;
    QWidget* m_sheet = nullptr;
};

} // namespace wyvra
