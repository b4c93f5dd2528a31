#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// Turns whatever went wrong into one short sentence a view can show, and pulls a usable sentence
// out of a backend error body. The error model it reads is described in UserFacingError.h.
namespace wyvra::FriendlyError {

// The first rule that applies: a UserFacingError's own sentence (a cloud AI error's too); the
// network sentence of a URL error (also one relayed as a DomainError of the URL domain); the
// decoding sentence; an "ImageGen" error's own description; else the generic sentence.
QString message(const std::exception& error);
// The same for a caught exception of any type (null or not a std::exception: the generic sentence).
QString message(const std::exception_ptr& error);

// The sentence for a URL error code.
QString networkMessage(int code);

// The body's "message" (a string, or the first of an array of strings), trimmed, when it reads as
// a sentence fit to show; nothing otherwise.
std::optional<QString> serverMessage(const QByteArray& body);

// "Something went wrong. Please try again.", translated once per process.
QString genericMessage();

// The sentence for a save that failed and left the earlier version stored: a full disk says so
// (and that nothing was lost), anything else is the generic sentence.
QString saveFailureMessage(bool diskFull);

// Error domains whose own description is shown.
bool isPassThroughDomain(const QString& domain);

} // namespace wyvra::FriendlyError
