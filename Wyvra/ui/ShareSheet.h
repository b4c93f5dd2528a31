#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QStringList>

class QImage;
class QUrl;
class QWidget;

namespace wyvra {

// Handing a text or a picture to the rest of the desktop: a small menu of copying it, saving it to
// a file the user names, and passing it on (an e-mail through the desktop's mail handler, a
// picture to its default application). Tests put a recording one in place.
class ShareSheet : public ServiceSeam<ShareSheet> {
public:
    // The texts, joined by blank lines; nothing when they are all empty. `anchor` places the menu
    // under it (none: at the pointer).
    virtual void present(QWidget* anchor, const QStringList& items);
    // The picture; the menu opens at the pointer, its dialogs over `parent`.
    virtual void presentImage(QWidget* parent, const QImage& image);

    // A new e-mail holding `body`, for the desktop's mail handler.
    static QUrl mailURL(const QString& body);
};

} // namespace wyvra
