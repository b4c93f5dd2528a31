#pragma once

#include "Wyvra/appgroup/ProfileValue.h"
#include "platform/json/Json.h"

#include <ostream>

namespace wyvra {

// Failure messages show a value as its JSON.
inline void PrintTo(const ProfileValue& value, std::ostream* out)
{
    *out << json::encode(value).toStdString();
}

} // namespace wyvra
