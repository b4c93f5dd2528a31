/*
 * Answers the editors' writing check with a one-shot cloud completion, turning a thrown error into
 * an empty result.
 */
#include "Wyvra/cloudai/WritingCheckCloudCompletion.h"

#include "Wyvra/cloudai/OneShotCompletion.h"
#include "Wyvra/richtext/WritingCheckCompletion.h"

namespace wyvra::CloudAIService {

namespace {

class CloudWritingCheckCompletion final : public WritingCheckCompletion {
public:
    QCoro::Task<std::optional<QString>> complete(QString paragraph, WyvraDataService::AIRequestType type) override
    {
        try {
            const CloudAIResult result = co_await completeOnce(paragraph, type);
            co_return result.text;
        } catch (...) {
            co_return std::nullopt; // no cloud route, or the request failed: the check stays quiet
        }
    }
};

} // namespace

void installWritingCheckCompletion()
{
    // Install is handed a bare address, so the object is static: it stays valid after this
    // function returns, until the program exits.
    static CloudWritingCheckCompletion completion;
    WritingCheckCompletion::install(&completion);
}

} // namespace wyvra::CloudAIService
