#include "Wyvra/ui/Upward.h"

#include <QDBusConnection>
