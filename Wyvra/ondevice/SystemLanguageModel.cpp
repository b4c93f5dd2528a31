/*
 * Checks availability before passing a prompt to the overridable reply(), and throws Unavailable
 * with the reason when there is no model to ask.
 */
#include "Wyvra/ondevice/SystemLanguageModel.h"

namespace wyvra {

QCoro::Task<QString> SystemLanguageModel::respond(QString prompt, std::optional<QString> instructions)
{
    const Availability now = availability();
    if (now != Availability::available)
        throw Unavailable(now);
    if (instructions && instructions->isEmpty())
        instructions.reset();
    co_return co_await reply(std::move(prompt), std::move(instructions));
}

QCoro::Task<QString> SystemLanguageModel::reply(QString, std::optional<QString>)
{
    throw Unavailable(Availability::frameworkMissing);
    // The co_return makes this a coroutine, so the exception reaches whoever awaits the task.
    co_return QString();
}

} // namespace wyvra
