#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>

namespace wyvra {

// Notebooks on the backend. Until notebooks land, there is nothing to fetch.
class NotesService : public ServiceSeam<NotesService> {
public:
    virtual QCoro::Task<void> fetchRemote();
};

inline QCoro::Task<void> NotesService::fetchRemote()
{
    co_return;
}

} // namespace wyvra
