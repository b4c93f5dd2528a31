#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

// Enumerations are coded as text through a table declared next to them, one line per case:
//
//   enum class AIRequestType { wordPrediction, rephrase };
//   constexpr auto jsonNames(AIRequestType)
//   {
//       using enum AIRequestType;
//       return json::enumNames<AIRequestType>({
//           {wordPrediction, "wordPrediction"},
//           {rephrase, "rephrase"},
//       });
//   }
//
// The table is found by argument-dependent lookup: for an enumeration declared inside a class,
// declare the function in that class as a friend. A text missing from the table does not decode.
namespace wyvra::json {

template <typename E>
struct EnumName {
    E value;
    std::string_view name;
};

template <typename E, std::size_t N>
constexpr std::array<EnumName<E>, N> enumNames(const EnumName<E> (&names)[N])
{
    std::array<EnumName<E>, N> table{};
    for (std::size_t i = 0; i < N; ++i)
        table[i] = names[i];
    return table;
}

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { jsonNames(E{}); };

template <NamedEnum E>
constexpr std::optional<std::string_view> nameOf(E value)
{
    for (const auto& entry : jsonNames(E{})) {
        if (entry.value == value)
            return entry.name;
    }
    return std::nullopt;
}

template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name)
{
    for (const auto& entry : jsonNames(E{})) {
        if (entry.name == name)
            return entry.value;
    }
    return std::nullopt;
}

// The case's text as QString (its "raw value"); empty for a value outside the table.
template <NamedEnum E>
QString rawValue(E value)
{
    const auto name = nameOf(value);
    return name ? QString::fromUtf8(name->data(), qsizetype(name->size())) : QString();
}

template <NamedEnum E>
std::optional<E> fromRawValue(QStringView text)
{
    return enumFromName<E>(text.toUtf8().toStdString());
}

} // namespace wyvra::json
