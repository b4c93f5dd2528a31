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
// link rows and the clearing of chat history with its two alerts. Pages open on the settings
// stack it stands in (SettingsStack).
class SettingsView final : public ui::GroupedPage {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);
    ~SettingsView() override;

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
    void openKeyboardLanguages();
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

    bool m_showClearHistory = false;
    bool m_isClearingHistory = false;
    bool m_showClearHistoryError = false;
    LocationRequester* m_location = nullptr;
    bool m_locationAsked = false;

    ui::Tints m_tints;
    QList<QPointer<settings::SettingsLinkRow>> m_links;
    ui::RowButton* m_clearButton = nullptr;
    ui::Spinner* m_clearSpinner = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace wyvra
