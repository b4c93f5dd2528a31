#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <utility>

namespace wyvra {

// Notebooks on the backend, and the legacy quick notes kept on this computer. Until notebooks
// land, there is nothing to fetch and no legacy note.
class NotesService : public ServiceSeam<NotesService> {
public:
    // A legacy quick note: its first line is its title.
    struct Note {
        QUuid id;
        QString text;
    };

    virtual QCoro::Task<void> fetchRemote();
    // The user's legacy notes, in list order.
    virtual QList<Note> loadLocal() { return {}; }
    // Removes the legacy note with the id from this computer (there is none yet).
    virtual void deleteNote(const QUuid&) {}
    // Deletes the legacy note with the id on the backend.
    virtual QCoro::Task<void> deleteRemoteTask(QUuid id);

    // The first line (trimmed) and the rest (trimmed).
    static std::pair<QString, QString> titleAndBody(const QString& text)
    {
        const qsizetype end = text.indexOf(u'\n');
        if (end < 0)
            return {text.trimmed(), QString()};
        return {text.left(end).trimmed(), text.mid(end + 1).trimmed()};
    }
};

inline QCoro::Task<void> NotesService::fetchRemote()
{
    co_return;
}

inline QCoro::Task<void> NotesService::deleteRemoteTask(QUuid)
{
    co_return;
}

} // namespace wyvra
