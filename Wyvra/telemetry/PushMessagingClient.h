#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace wyvra {

// What the push service needs of a push-messaging client: whether the device is registered with a
// push network, the current registration token, and word of a new one. Linux has no push network
// that can reach a desktop, so the client the program ships with never holds a token.
class PushMessagingClient {
public:
    virtual ~PushMessagingClient() = default;

    // The device token of the push network is known.
    virtual bool hasDeviceToken() const = 0;
    // Asks for the current registration token; `done` may run on any thread, with a token or nothing
    // (an error).
    virtual void requestToken(std::function<void(std::optional<QString>)> done) = 0;
    // After notification permission was given.
    virtual void registerForRemoteNotifications() = 0;
    // Called with each new registration token the client learns of (any thread).
    void setTokenHandler(std::function<void(std::optional<QString>)> handler) { m_tokenHandler = std::move(handler); }

protected:
    void reportToken(const std::optional<QString>& token)
    {
        if (m_tokenHandler)
            m_tokenHandler(token);
    }

private:
    std::function<void(std::optional<QString>)> m_tokenHandler;
};

// The shipped client: no push network, no token, so nothing is ever uploaded.
class NullPushMessagingClient final : public PushMessagingClient {
public:
    bool hasDeviceToken() const override { return false; }
    void requestToken(std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
    void registerForRemoteNotifications() override {}
};

} // namespace wyvra
