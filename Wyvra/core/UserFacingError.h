#pragma once

#include <QString>

#include <exception>
#include <optional>

// How errors travel in the application and become one sentence for the user.
//
// Services throw their own error types from their asynchronous calls; outcomes that are not
// failures are result values. The types a view may meet:
//   - a service's own error type deriving UserFacingError: it supplies its sentence itself
//     (CloudAIError of Wyvra/cloudai/ among them);
//   - platform::UrlError: a transport failure, identified by its URL error code;
//   - json::DecodingError: a JSON body that did not fit the expected record;
//   - DomainError: a failure known only by domain and code ("ImageGen" shows its own description);
//   - anything else, which the user sees as the generic sentence.
// FriendlyError::message turns any of them into the text a view shows; the services themselves
// never compare error strings.
namespace wyvra {

class UserFacingError : public std::exception {
public:
    // The sentence shown to the user; nothing (or an empty text) shows the generic sentence.
    virtual std::optional<QString> errorDescription() const = 0;

protected:
    UserFacingError() = default;
    UserFacingError(const UserFacingError&) = default;
    UserFacingError& operator=(const UserFacingError&) = default;
};

} // namespace wyvra
