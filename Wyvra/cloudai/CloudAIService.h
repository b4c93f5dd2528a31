#pragma once

// CloudAIService: the namespace of every cloud AI operation. This header gathers the transport
// (errors, records, finish reasons, response checks, streams, one-shot answers, images) and the
// orchestration around it (prompts, answer flows, own keys, reports, the keyboard profile, web
// reading, nearby places); each
// part has its own header beside it.
#include "Wyvra/cloudai/AIContextBudget.h"
#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/CloudAIRecords.h"
#include "Wyvra/cloudai/CloudAIServiceAnswers.h"
#include "Wyvra/cloudai/CloudAIServiceKeyValidation.h"
#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/cloudai/CloudAIServiceNearby.h"
#include "Wyvra/cloudai/CloudAIServiceOneShot.h"
#include "Wyvra/cloudai/CloudAIServiceOwnKey.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/cloudai/CloudAIServiceReports.h"
#include "Wyvra/cloudai/CloudAIServiceWebReading.h"
#include "Wyvra/cloudai/CloudErrorTexts.h"
#include "Wyvra/cloudai/CloudImages.h"
#include "Wyvra/cloudai/FinishReasons.h"
#include "Wyvra/cloudai/OneShotCompletion.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/ProviderNames.h"
#include "Wyvra/cloudai/ProviderStreams.h"
#include "Wyvra/cloudai/ProxyStream.h"
#include "Wyvra/cloudai/ResponseChecks.h"
#include "Wyvra/cloudai/TextAccumulator.h"
#include "Wyvra/cloudai/UsageRecords.h"
