#pragma once

#include "platform/json/EnumNames.h"
#include "platform/json/Field.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QString>

#include <tuple>

namespace wyvra::WyvraDataService {

// What the keyboard extension asks of the dictation session; coded as the case's name.
enum class VoiceSessionAction { begin, startDictation, stopDictation, endSession, cancel };

constexpr auto jsonNames(VoiceSessionAction)
{
    using enum VoiceSessionAction;
    return json::enumNames<VoiceSessionAction>({
        {begin, "begin"},
        {startDictation, "startDictation"},
        {stopDictation, "stopDictation"},
        {endSession, "endSession"},
        {cancel, "cancel"},
    });
}

// One command of the keyboard extension's queue; the nonce lets the application act on it once.
struct VoiceSessionCommand {
    VoiceSessionAction action = VoiceSessionAction::begin;
    QString nonce;
    QDateTime timestamp = platform::Clock::now(); // a new command is issued now

    friend bool operator==(const VoiceSessionCommand&, const VoiceSessionCommand&) = default;

    static constexpr auto jsonFields = std::tuple{
        json::field("action", &VoiceSessionCommand::action),
        json::field("nonce", &VoiceSessionCommand::nonce),
        json::field("timestamp", &VoiceSessionCommand::timestamp)};
};

} // namespace wyvra::WyvraDataService
