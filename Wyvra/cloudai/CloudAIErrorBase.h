#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace wyvra {

// What every error of the cloud AI code offers: its user sentence, one per case, or nothing.
// FriendlyError shows that sentence for any error of this family.
class CloudAIErrorBase : public std::exception {
public:
    virtual std::optional<QString> errorDescription() const = 0;

protected:
    CloudAIErrorBase() = default;
    CloudAIErrorBase(const CloudAIErrorBase&) = default;
    CloudAIErrorBase& operator=(const CloudAIErrorBase&) = default;
};

} // namespace wyvra
