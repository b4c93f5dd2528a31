#pragma once

#include "Wyvra/assistant/AssistantMessage.h"
#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/github/GithubReviewService.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

namespace wyvra {

} // namespace wyvra
