#pragma once

#include <QString>

#include <optional>

// How the user wants the AI features to behave. Every read goes to the suite (never the flag
// cache), so a change made by the keyboard extension or Wyvra Assistant is seen at once.
namespace wyvra::WyvraDataService {

// Per-user keys (base + "_" + user scope).
inline constexpr auto shareInformationKey = "wyvra_share_information";              // bool, false
inline constexpr auto aiWritingToneKey = "wyvra_ai_writing_tone";                    // string, absent
inline constexpr auto keyboardContextKey = "wyvra_keyboard_rag";                     // string, absent
inline constexpr auto aiMemoryEnabledKey = "wyvra_ai_memory_enabled";                // bool, false
inline constexpr auto webReadingDisabledKey = "wyvra_web_reading_disabled";          // bool, false
inline constexpr auto preferLocalModelKey = "wyvra_prefer_local_model";              // bool, false
inline constexpr auto useSystemModelFastPathKey = "wyvra_use_system_model_fastpath"; // bool, false
inline constexpr auto preferredLanguageKey = "wyvra_preferred_language";             // string, "en"
// Global keys.
inline constexpr auto refineImagePromptsKey = "wyvra_refine_image_prompts";          // bool, true
inline constexpr auto imageAspectRatioKey = "wyvra_image_aspect_ratio";              // string, "1:1"
inline constexpr auto shareAIContentKey = "wyvra_share_ai_content";                  // bool, true

// Whether the AI may use what the user told us about themselves.
bool shareInformation();
void setShareInformation(bool share);

// Nothing when unset or empty; writing nothing stores the empty text.
std::optional<QString> aiWritingTone();
void setAIWritingTone(const std::optional<QString>& tone);
// The keyboard context text the backend's keyboard profile sends.
std::optional<QString> keyboardContext();
void setKeyboardContext(const std::optional<QString>& context);

bool aiMemoryEnabled();
void setAIMemoryEnabled(bool enabled);

// Stored inverted, so that reading is on until the user turns it off.
bool webReadingEnabled();
void setWebReadingEnabled(bool enabled);

bool preferLocalModel();
void setPreferLocalModel(bool prefer);
bool useSystemModelFastPath();
void setUseSystemModelFastPath(bool use);

// A language code; "en" when unset.
QString preferredLanguage();
void setPreferredLanguage(const QString& language);

// True when unset, and when the stored value is not a boolean.
bool refineImagePrompts();
void setRefineImagePrompts(bool refine);
// "1:1" when unset.
QString imageAspectRatio();
void setImageAspectRatio(const QString& ratio);
// True when unset, and when the stored value is not a boolean.
bool shareAIContent();
void setShareAIContent(bool share);

} // namespace wyvra::WyvraDataService
