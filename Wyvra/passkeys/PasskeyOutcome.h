#pragma once

#include <QList>
#include <QString>

#include <utility>
#include <variant>

namespace wyvra {

// The result of every passkey operation: a value, a demand for proof of identity with the methods
// the backend accepts, one sentence for the user, or nothing to show (the user cancelled).
template <typename T>
class PasskeyOutcome {
public:
    struct StepUp {
        QList<QString> methods;
    };
    struct Failure {
        QString sentence;
    };
    struct Cancelled {};

    static PasskeyOutcome done(T value) { return PasskeyOutcome(std::in_place_index<0>, std::move(value)); }
    static PasskeyOutcome stepUpRequired(QList<QString> methods) { return PasskeyOutcome(std::in_place_index<1>, StepUp{std::move(methods)}); }
    static PasskeyOutcome failed(QString sentence) { return PasskeyOutcome(std::in_place_index<2>, Failure{std::move(sentence)}); }
    static PasskeyOutcome cancelled() { return PasskeyOutcome(std::in_place_index<3>, Cancelled{}); }

    // The same outcome for another value type; only for outcomes that are not `done`.
    template <typename U>
    PasskeyOutcome<U> as() const
    {
        if (const auto* stepUp = std::get_if<StepUp>(&m_value))
            return PasskeyOutcome<U>::stepUpRequired(stepUp->methods);
        if (const auto* failure = std::get_if<Failure>(&m_value))
            return PasskeyOutcome<U>::failed(failure->sentence);
        return PasskeyOutcome<U>::cancelled();
    }

    bool isDone() const { return m_value.index() == 0; }
    bool isStepUpRequired() const { return m_value.index() == 1; }
    bool isFailed() const { return m_value.index() == 2; }
    bool isCancelled() const { return m_value.index() == 3; }

    const T& value() const { return std::get<0>(m_value); }
    T& value() { return std::get<0>(m_value); }
    const QList<QString>& methods() const { return std::get<1>(m_value).methods; }
    const QString& sentence() const { return std::get<2>(m_value).sentence; }

private:
    template <std::size_t I, typename V>
    PasskeyOutcome(std::in_place_index_t<I> index, V&& value) : m_value(index, std::forward<V>(value)) {}

    std::variant<T, StepUp, Failure, Cancelled> m_value;
};

// The value of an operation that gives nothing.
struct Nothing {
    friend bool operator==(Nothing, Nothing) { return true; }
};

} // namespace wyvra
