#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QSet>
#include <QString>

namespace wyvra {

// The Hinglish dictionary's lower-case romanised words, which the spell check leaves alone. The
// keyboard languages' area puts its word list in place when it lands; until then the set is empty.
class HinglishWords : public ServiceSeam<HinglishWords> {
public:
    virtual bool contains(const QString& lowerCaseWord) const
    {
        Q_UNUSED(lowerCaseWord);
        return false;
    }
};

} // namespace wyvra
