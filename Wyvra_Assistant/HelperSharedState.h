#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra::platform {
class Defaults;
}

namespace wyvra::assistant {

// What Wyvra Assistant shares with Wyvra: the app-group suite (the switch it obeys, the status it
// reports), the session token of the shared keychain, and its own standard defaults for the one-time
// Direct suggests consent. Main thread only.
class HelperSharedState final {
public:
    // Asks the user whether Direct suggests may read the field being typed in; true = "Allow",
    // nothing when no dialog can be shown (no display): then nothing is decided or written.
    using ConsentPrompt = std::function<std::optional<bool>()>;
    // The session token as the shared keychain gives it; nothing when absent, locked or failing.
    using TokenReader = std::function<std::optional<QString>()>;

    static constexpr auto consentKey = "wyvra_helper_direct_suggests_confirmed";
    static constexpr auto consentTitle = "Turn on Direct suggests?";
    static constexpr auto consentText =
        "Wyvra will read the text of the field you are typing in (never passwords or secure fields) and send it to "
        "Wyvra AI to suggest improvements as you write. You can turn this off any time in Wyvra › Settings.";

    // suite may be null (no app group): the switch then reads off and nothing is written to it.
    HelperSharedState(std::shared_ptr<platform::Defaults> suite, std::shared_ptr<platform::Defaults> standard,
                      ConsentPrompt prompt, TokenReader token);

    const std::shared_ptr<platform::Defaults>& suite() const { return m_suite; }
    const std::shared_ptr<platform::Defaults>& standard() const { return m_standard; }

    // The system-wide writing switch; mirrors it into "saw enabled" when that key lags behind.
    bool isSystemWideWritingEnabled();
    // Writes the trust state and a heartbeat, then tells the application to read them.
    void publishStatus(bool trusted);
    void writeHeartbeat();
    void writeProcessId(qint64 pid);
    // A non-empty session token, read anew on every call.
    std::optional<QString> authToken() const;
    // Whether Direct mode may run; may ask the user once per consent.
    bool confirmDirectSuggests();

    // The real token reader: "auth_jwt" of the shared keychain.
    static std::optional<QString> readSharedToken();

private:
    std::shared_ptr<platform::Defaults> m_suite;
    std::shared_ptr<platform::Defaults> m_standard;
    ConsentPrompt m_prompt;
    TokenReader m_token;
};

} // namespace wyvra::assistant
