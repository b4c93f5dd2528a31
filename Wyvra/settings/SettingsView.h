#pragma once

#include "Wyvra/settings/SettingsList.h"

#include <QPointer>
#include <QString>

class QLabel;
#include <QMessageBox>

namespace wyvra {

class LocationRequester;

// The settings screen: one scrolling list of sections through which the user reaches every
// setting of Wyvra, of the keyboard and of Wyvra Assistant. It owns the order of the sections, the
// link rows, the clearing of chat history with its two alerts, and the switches' starting values
// that its inline sections read (each read once, when the screen is made). Pages open on the
// settings stack it stands in (SettingsStack).
class SettingsView final : public settings::SettingsPage {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);
    ~SettingsView() override;

    // Starting values of the inline sections, from the app group.
    bool clipboardAutoCapture() const { return m_clipboardAutoCapture; }
    bool clipboardAccessAllowed() const { return m_clipboardAccessAllowed; }
    bool shareAIContent() const { return m_shareAIContent; }
    bool systemWideDesired() const { return m_systemWideDesired; }
    bool macProfileFill() const { return m_macProfileFill; }
    bool macImageAsk() const { return m_macImageAsk; }
    bool systemWideTrusted() const { return m_systemWideTrusted; }
    bool systemWideHelperAlive() const { return m_systemWideHelperAlive; }
    bool systemWideHelperSawEnabled() const { return m_systemWideHelperSawEnabled; }

    // Clearing chat history.
    bool showClearHistory() const { return m_showClearHistory; }
    bool isClearingHistory() const { return m_isClearingHistory; }
    bool showClearHistoryError() const { return m_showClearHistoryError; }
    // The "Clear Chat History" button: asks first ("Clear chat history?").
    void confirmClearChatHistory();
    // The alert's "Clear history": the keyboard's history file at once, then the account's chats.
    void clearChatHistory();
    // The server part ended: true when it was carried out.
    void finishClearChatHistory(bool serverCleared);
    // The alert on screen, nothing when none is (tests press its buttons).
    QMessageBox* alert() const { return m_alert; }
    // Reports the device's position once we may have it.
    LocationRequester* locationRequester() const { return m_location; }

    // The links.
    void openTheme();
    void openAIModels();
    void openIntegrations();
    void openAIUsage();
    void openFeedback();

    static QString clearHistoryMessage();
    static QString clearHistoryErrorMessage();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSections();
    void restyle();
    void showAlert(QMessageBox* alert);
    void updateClearButton();

    bool m_clipboardAutoCapture = false;
    bool m_clipboardAccessAllowed = true;
    bool m_shareAIContent = true;
    bool m_showClearHistory = false;
    bool m_isClearingHistory = false;
    bool m_showClearHistoryError = false;
    bool m_systemWideDesired = false;
    bool m_macProfileFill = true;
    bool m_macImageAsk = true;
    bool m_systemWideTrusted = false;
    bool m_systemWideHelperAlive = false;
    bool m_systemWideHelperSawEnabled = false;
    LocationRequester* m_location = nullptr;
    bool m_locationAsked = false;

    settings::Tints m_tints;
    QList<QPointer<settings::SettingsLinkRow>> m_links;
    settings::RowButton* m_clearButton = nullptr;
    settings::Spinner* m_clearSpinner = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace wyvra
