#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

namespace wyvra {

// Where "Save to Photos" puts a picture on this desktop: the Wyvra folder inside the user's
// pictures folder (XDG_PICTURES_DIR), each picture under a name of its own. There is no photo
// library to ask for access, so add-only access is granted exactly when that folder is writable
// (made when missing). Tests install one over a folder of their own.
class PhotoLibrary : public ServiceSeam<PhotoLibrary> {
public:
    enum class Authorization { notDetermined, restricted, denied, authorized, limited };

    virtual ~PhotoLibrary() = default;

    // <Pictures>/Wyvra.
    virtual QString folder() const;
    // Makes the folder when it is missing; authorized when it can be written to, else denied.
    virtual Authorization requestAddOnlyAuthorization();
    // Writes the picture as a PNG under a new name, away from the main thread; true when it was
    // written whole.
    virtual QCoro::Task<bool> addImage(QImage image);

    // A file name not yet taken in `folder`: "Wyvra image <stamp>.png", then " (2)", " (3)", ...
    static QString uniqueFileName(const QString& folder, const QString& stamp);
};

} // namespace wyvra
