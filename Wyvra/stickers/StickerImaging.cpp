/*
 * Forwards each call to a C function of the imaging module, looked up by name every time, and
 * turns a failed lookup into the caller's "not available" answer.
 */
#include "Wyvra/stickers/StickerImaging.h"

#include "platform/modules/ProgramModule.h"

using namespace Qt::StringLiterals;

namespace wyvra::StickerImaging {

namespace {

// The cast is unchecked: Function must match the module's declaration exactly, or the call is
// undefined.
template <class Function>
Function entry(const char* name)
{
    return reinterpret_cast<Function>(platform::ProgramModule::resolve(u"wyvra-sticker-imaging"_s, name));
}

} // namespace

bool available()
{
    // The cut-out entry stands for the whole module.
    return entry<QFunctionPointer>("wyvra_sticker_imaging_cut_out") != nullptr;
}

CutOut cutOut(const QImage& rgba, QImage& result)
{
    using Function = int (*)(const QImage&, QImage&);
    const auto function = entry<Function>("wyvra_sticker_imaging_cut_out");
    // The module returns its int in CutOut's own numbering.
    return function ? CutOut(function(rgba, result)) : CutOut::unavailable;
}

bool shrink(const QImage& source, QImage& target)
{
    using Function = void (*)(const QImage&, QImage&);
    const auto function = entry<Function>("wyvra_sticker_imaging_shrink");
    if (!function)
        return false;
    function(source, target);
    return true;
}

std::optional<QByteArray> encodeWebP(const QImage& rgba, float quality)
{
    using Function = bool (*)(const QImage&, float, QByteArray&);
    const auto function = entry<Function>("wyvra_sticker_imaging_encode_webp");
    QByteArray bytes;
    // A missing function short-circuits, so the null pointer is never called.
    if (!function || !function(rgba, quality, bytes))
        return std::nullopt;
    return bytes;
}

} // namespace wyvra::StickerImaging
