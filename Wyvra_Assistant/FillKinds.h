#pragma once

#include "Wyvra_Assistant/ProfileValuesCache.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra::assistant {

class HelperSharedState;

// The attributes of a focused field that tell what it asks for, in the vocabulary of the helper's
// rules: role "AXTextField", "AXTextArea", "AXComboBox", ...; subrole "AXSecureTextField",
// "AXSearchField", ... (mapped from the accessibility bus by AXElementHelpers).
struct FieldLabels {
    std::optional<QString> role;
    std::optional<QString> subrole;
    std::optional<QString> roleDescription;
    std::optional<QString> description;
    std::optional<QString> title;
    std::optional<QString> placeholder;
    std::optional<QString> domIdentifier;
};

inline constexpr qsizetype mostFillChips = 8;
inline constexpr qsizetype longestChipTitle = 30;

// The app group's switches of profile filling and of photo and file questions: on unless false is stored.
bool isProfileFillEnabled(const HelperSharedState& shared);
bool isImageAskEnabled(const HelperSharedState& shared);

// The profile kind a form field asks for, or nothing (search fields, secrets, codes, text areas).
std::optional<QString> detectFillKind(const FieldLabels& labels);
// Whether the value may still be offered for what the field holds.
bool fillValueFits(const QString& value, const QString& kind, const QString& typed);
// At most eight distinct values of the kind that fit, values before their alternatives.
QStringList fillCandidates(const QList<FillValue>& values, const QString& kind, const QString& typed);
// The text of a chip: links without scheme, "www." and trailing slashes; at most 30 characters.
QString fillChipTitle(const QString& kind, const QString& value);

} // namespace wyvra::assistant
