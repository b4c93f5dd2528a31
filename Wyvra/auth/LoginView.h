#pragma once

#include "Wyvra/auth/Country.h"

#include <QColor>
#include <QDateTime>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <utility>

class QAbstractButton;
class QGridLayout;
class QLabel;
class QScrollArea;
class QSpacerItem;
class QStackedWidget;
class QVBoxLayout;

namespace wyvra {


namespace ui {
class AmbientMotion;
class Canvas;
class ContentButton;
class SymbolField;
} // namespace ui

// The screen shown while nobody is signed in: a phone number that receives a code over WhatsApp
// (a phone stage, then a code stage), Google, Facebook and, where available, a passkey. Every
// sign-in is a call on AuthService; the screen shows its isLoading and errorMessage and is replaced
// by the root window once isAuthenticated turns true.
//
// Layout: a dark starry background, a header with the logo, name, tagline and feature chips, and
// a card at the bottom holding the heading, the current stage, the error banner, the other ways
// in and the terms line.
class LoginView final : public QWidget {
    Q_OBJECT
public:
    enum class Field { phone, code };

    static constexpr int resendWaitSeconds = 30;
    static constexpr int codeLengthToVerify = 4;

    explicit LoginView(QWidget* parent = nullptr);
    ~LoginView() override;

    // --- State
    const QString& phone() const { return m_phone; }
    // Typing: the text is cut to the selected country's most digits.
    void setPhone(const QString& text);
    const QString& otpCode() const { return m_otpCode; }
    void setOtpCode(const QString& code);
    bool awaitingOTP() const { return m_awaitingOTP; }
    const std::optional<QDateTime>& resendAvailableAt() const { return m_resendAvailableAt; }
    bool isResending() const { return m_isResending; }
    const Country& selectedCountry() const { return m_selectedCountry; }
    void setSelectedCountry(const Country& country);
    const QList<Country>& countries() const { return m_countries; }
    bool showCountryPicker() const { return m_showCountryPicker; }
    std::optional<Field> focused() const { return m_focused; }
    bool appeared() const { return m_appeared; }
    bool logoGlow() const { return m_logoGlow; }
    // The glow's breath is moving now (it holds still while the window is idle or not on screen).
    bool glowMoving() const { return m_glowAnimation.state() == QAbstractAnimation::Running; }
    qreal keyboardHeight() const { return m_keyboardHeight; }
    // The on-screen keyboard's height (a virtual keyboard of the input method); the card rides above it.
    void setKeyboardHeight(qreal height);

    // --- The phone code stages
    bool canSendCode() const;
    void sendCode();
    void verifyCode();
    void resendCode();
    void useDifferentNumber();
    // Whole seconds until a new code may be asked for (rounded up); 0 or less when it may.
    int resendSecondsLeft() const;
    QString headingTitle() const;
    QString headingSubtitle() const;
    // The backend did not answer at all when the screen last appeared: the banner says how to try
    // Wyvra with the local backend instead.
    bool servicesOutOfReach() const { return m_servicesOutOfReach; }
    static QString servicesOutOfReachText();

    // --- Entrance
    // Redraws from the current state; the resend row does so once a second.
    void refresh();
    // Runs the entrance at once to its end state (pictures, tests).
    void finishEntrance();
    // The card's vertical offset now: 120 below its place before the entrance, minus the keyboard.
    qreal cardOffset() const;
    // The country list as the picker would show it now; opens the picker sheet.
    void presentCountryPicker();
    // Where the header's drawing lies now (logo down to the tagline, or the chips when shown).
    QRectF headerArea() const;
    // A short window's card: tighter, and in two columns where the window is wide enough.
    bool compact() const { return m_compact; }
    bool twoColumns() const { return m_twoColumns; }

Q_SIGNALS:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The country button shows only a flag and a code: it is read as the country it holds.
    void nameCountryButton();
    QWidget* buildCard();
    QWidget* buildPhoneStage();
    QWidget* buildCodeStage();
    QWidget* buildErrorBanner();
    QWidget* buildAlternatives();
    void rebuildProviderButtons();
    struct HeaderMetrics {
        qreal title = 0;
        qreal tagline = 0;
    };
    static HeaderMetrics headerMetrics();
    int cardMinimumHeight(int width) const;
    int cardWholeHeight(int width) const;
    int oneColumnHeight(int width) const;
    void setCompact(bool compact, bool dense, bool twoColumns);
    void arrangeContent(bool twoColumns);
    void showErrorWithItsField();
    QRectF glowArea() const;
    void followMotion();
    void paintHeader(QPainter& painter, const QRectF& area, const QRect& dirty);
    void paintBackground(QPainter& painter, const QColor& accent, const QColor& deep) const;
    void restyle();
    void layoutLayers();
    void setFocusedField(std::optional<Field> field);
    void setAwaitingOTP(bool awaiting);

    // State
    QString m_phone;
    QString m_otpCode;
    bool m_awaitingOTP = false;
    std::optional<QDateTime> m_resendAvailableAt;
    bool m_isResending = false;
    Country m_selectedCountry;
    QList<Country> m_countries;
    bool m_showCountryPicker = false;
    std::optional<Field> m_focused;
    bool m_appeared = false;
    bool m_servicesOutOfReach = false;
    bool m_logoGlow = false;
    qreal m_keyboardHeight = 0;

    // Animation values
    qreal m_entrance = 0;    // 0 before, 1 after the entrance
    qreal m_glowPhase = 0;   // 0 small and faint, 1 large and bright
    qreal m_keyboardShown = 0;
    qreal m_headerTop = 52; // the gap above the logo
    qreal m_logoScale = 1;  // below 1 in a short window
    bool m_showChips = true;
    bool m_compact = false;
    bool m_dense = false;
    bool m_twoColumns = false;
    QVariantAnimation m_entranceAnimation;
    QVariantAnimation m_glowAnimation;
    QVariantAnimation m_keyboardAnimation;
    QVariantAnimation m_headingAnimation;
    QTimer m_resendTicker;

    ui::AmbientMotion* m_motion = nullptr;

    // Views
    QWidget* m_header = nullptr;
    QWidget* m_card = nullptr;
    ui::Canvas* m_handle = nullptr;
    QWidget* m_heading = nullptr;
    QLabel* m_headingTitle = nullptr;
    QLabel* m_headingSubtitle = nullptr;
    QSpacerItem* m_headingGap = nullptr;
    QScrollArea* m_scroll = nullptr;
    QGridLayout* m_content = nullptr;
    QStackedWidget* m_stages = nullptr;
    QAbstractButton* m_countryButton = nullptr;
    ui::SymbolField* m_phoneField = nullptr;
    ui::ContentButton* m_sendButton = nullptr;
    ui::SymbolField* m_codeField = nullptr;
    ui::ContentButton* m_verifyButton = nullptr;
    ui::ContentButton* m_resendButton = nullptr;
    ui::ContentButton* m_differentNumberButton = nullptr;
    QWidget* m_errorBanner = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_alternatives = nullptr;
    QWidget* m_orDivider = nullptr;
    QWidget* m_sideDivider = nullptr;
    QVBoxLayout* m_providers = nullptr;
    QLabel* m_terms = nullptr;
    QPointer<QWidget> m_pickerSheet;
};

} // namespace wyvra
