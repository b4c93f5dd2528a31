#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace wyvra::json {

// Why a value could not be coded, e.g. "images[2].createdAt: expected a string, found a number".
struct Error {
    QString message;
};

// A coded value or the reason there is none; never a half-filled value.
template <typename T>
class [[nodiscard]] Result final {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_error(std::move(error.message)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only on success (asking a failure for its value ends the program).
    const T& value() const& { return m_value.value(); }
    T& value() & { return m_value.value(); }
    T&& value() && { return std::move(m_value).value(); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // Empty on success.
    const QString& error() const { return m_error; }

    T valueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }
    T valueOr(T fallback) && { return m_value ? std::move(*m_value) : std::move(fallback); }
    std::optional<T> toOptional() const& { return m_value; }
    std::optional<T> toOptional() && { return std::move(m_value); }

private:
    std::optional<T> m_value;
    QString m_error;
};

template <typename T>
using DecodeResult = Result<T>;

} // namespace wyvra::json
