#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QString>

namespace wyvra {

// The key that ties the user's keyboard requests into one conversation on the backend, and the
// time of the last keyboard turn, both per user in the app-group suite. The key is made on first
// use and then kept: nothing rotates it by itself (rotateIfIdle is there for a caller that wants
// idle conversations to start afresh).
class ConversationSession : public ServiceSeam<ConversationSession> {
public:
    static constexpr auto keyKey = "wyvra_conversation_key";               // per user
    static constexpr auto lastTurnAtKey = "wyvra_conversation_last_turn_at"; // per user, seconds since 1970
    static constexpr double idleRotateInterval = 120;

    // The user's stored key when not empty, else a new upper-case UUID text, stored when the
    // suite is there (without it every call gives another key).
    virtual QString currentKey();
    // Records now as the time of the last turn.
    void markTurn();
    // Replaces the key with a new one when a last turn is recorded and lies more than
    // idleRotateInterval in the past; true when it did.
    bool rotateIfIdle();
};

} // namespace wyvra
