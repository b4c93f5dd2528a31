/*
 * Maps each AI source to its stored name, title, subtitle and symbol, one switch for each.
 * fromRawValue has no table of its own: it compares the text with what rawValue gives for the
 * entries of allCases, so reading and writing cannot drift apart. A new enumerator needs a case in
 * each switch and an entry in allCases.
 */
#include "Wyvra/assistant/AIConfigMode.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace wyvra::AIConfigModes {

QString rawValue(AIConfigMode mode)
{
    switch (mode) {
    case AIConfigMode::wyvraAI:
        return u"wyvraAI"_s;
    case AIConfigMode::byok:
        return u"byok"_s;
    case AIConfigMode::inApp:
        return u"inApp"_s;
    case AIConfigMode::imageGen:
        return u"imageGen"_s;
    }
    // Reached only by a value outside the enumerators, such as an integer cast to the enum; it
    // then counts as wyvraAI.
    return u"wyvraAI"_s;
}

std::optional<AIConfigMode> fromRawValue(QStringView text)
{
    // A source left out of allCases would still be written by rawValue but not recognised here.
    for (const AIConfigMode mode : allCases)
        if (text == rawValue(mode))
            return mode;
    return std::nullopt;
}

QString title(AIConfigMode mode)
{
    switch (mode) {
    case AIConfigMode::wyvraAI:
        return u"Wyvra AI"_s;
    case AIConfigMode::byok:
        return QCoreApplication::translate("AIConfigMode", "BYOK");
    case AIConfigMode::inApp:
        return QCoreApplication::translate("AIConfigMode", "In-app Model");
    case AIConfigMode::imageGen:
        return QCoreApplication::translate("AIConfigMode", "Image Generation");
    }
    return {};
}

QString subtitle(AIConfigMode mode)
{
    switch (mode) {
    case AIConfigMode::wyvraAI:
        return QCoreApplication::translate("AIConfigMode", "Cloud AI powered by Wyvra");
    case AIConfigMode::byok:
        return QCoreApplication::translate("AIConfigMode", "Use your own API key");
    case AIConfigMode::inApp:
        return QCoreApplication::translate("AIConfigMode", "On-device, private & offline");
    case AIConfigMode::imageGen:
        return QCoreApplication::translate("AIConfigMode", "Generate images with AI");
    }
    return {};
}

QString symbol(AIConfigMode mode)
{
    switch (mode) {
    case AIConfigMode::wyvraAI:
        return u"sparkles"_s;
    case AIConfigMode::byok:
        return u"key.fill"_s;
    case AIConfigMode::inApp:
        return u"cpu.fill"_s;
    case AIConfigMode::imageGen:
        return u"photo.badge.plus"_s;
    }
    return u"sparkles"_s;
}

} // namespace wyvra::AIConfigModes
