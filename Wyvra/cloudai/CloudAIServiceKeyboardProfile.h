#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The backend's keyboard profile of the signed-in user (the sharing switch, the keyboard context,
// bio, writing tone and profile values), mirrored into the user's keys of the suite; the bio and
// the writing tone are exchanged so that each side fills in what the other lacks. Failures are
// silent: the stored profile stays as it was.
namespace wyvra::CloudAIService {

inline constexpr auto keyboardProfilePath = "/api/v1/keyboard/profile";
inline constexpr auto profileDetailsPath = "/api/v1/user/profile-details";

// GET of the profile in a task of its own; returns at once. Nothing is sent without a user id.
void fetchKeyboardProfile();
// Fetches unless the last fetch for the same user started less than 60 s ago (300 s while a
// keyboard context is stored). Never throws.
QCoro::Task<void> refreshKeyboardProfileIfStale();
// Takes the backend's bio and tone where the device has none, and sends the device's where the
// backend has none (PUT, then one more fetch). Nothing happens when the answer had no "bio" key.
void applyProfileDetails(const std::optional<QString>& backendBio, const std::optional<QString>& backendTone,
                         bool answerHadBio);

// Forgets when the profile was last fetched, as a new process would.
void resetKeyboardProfileForTesting();

} // namespace wyvra::CloudAIService
