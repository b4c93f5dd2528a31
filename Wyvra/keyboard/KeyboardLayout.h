#pragma once

#include "Wyvra/appgroup/KeyboardLanguage.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace wyvra {

// One built-in key layout: its three letter rows without and with shift, the further characters
// offered on single keys, and the shift map derived from the rows. The keyboard extension draws
// it; inside the application only `isLatin` is asked.
struct KeyboardLayoutSpec {
    using Rows = QList<QStringList>;

    KeyboardLayoutSpec() = default;
    KeyboardLayoutSpec(QString id, KeyboardScript script, bool isLatin, bool shiftIsPage, qint64 columns, Rows baseRows,
                       Rows shiftRows, QHash<QString, QStringList> alternates);

    QString id;
    KeyboardScript script = KeyboardScript::latin;
    bool isLatin = false; // the plain QWERTY layout, which carries no rows
    bool shiftIsPage = false; // shift shows a second page rather than capitals
    qint64 columns = 0;
    Rows baseRows;
    Rows shiftRows;
    QHash<QString, QStringList> alternates;
    QHash<QString, QString> shiftMap; // base label to the shifted label at its place
};

namespace KeyboardLanguageRegistry {

// The 53 layouts by id.
const QHash<QString, KeyboardLayoutSpec>& layouts();
// The layout with exactly this id; any other id, the empty one included, gives "latin-qwerty".
KeyboardLayoutSpec layout(const QString& id);
// The layout of a language, and whether it is the plain Latin QWERTY one.
KeyboardLayoutSpec layout(const KeyboardLanguageSpec& language);
bool isLatinLayout(const KeyboardLanguageSpec& language);

} // namespace KeyboardLanguageRegistry

} // namespace wyvra
