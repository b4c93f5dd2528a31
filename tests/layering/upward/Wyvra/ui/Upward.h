#pragma once

#include "Wyvra/ui/Color.h"
#include "Wyvra/shell/RootWindow.h"
