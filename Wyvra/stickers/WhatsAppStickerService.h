#pragma once

#include "Wyvra/appgroup/Stickers.h"
#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/core/UserFacingError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QUrl>

#include <chrono>
#include <optional>

// The user's stickers handed to WhatsApp as one sticker pack: the pack's JSON document on the
// clipboard under WhatsApp's type, then its stickerPack link opened. Every sticker is brought to
// WhatsApp's rules first (512 × 512, WebP under 70 KiB, else PNG), the cover a 96 × 96 PNG.
namespace wyvra::WhatsAppStickerService {

inline constexpr auto packIdentifier = "com.orvane.wyvra.stickers";
inline constexpr auto packName = "Wyvra Stickers";
inline constexpr auto publisher = "Wyvra";
inline constexpr auto pasteboardType = "net.whatsapp.third-party.sticker-pack";
inline constexpr auto stickerPackLink = "whatsapp://stickerPack";
inline constexpr std::chrono::seconds pasteboardLifetime{300};
inline constexpr int minimumStickers = 3;
inline constexpr int maximumStickers = 30;
inline constexpr int stickerSide = 512;
inline constexpr int traySide = 96;
inline constexpr qint64 webPStickerMaximum = 71680;
inline constexpr qint64 pngStickerTarget = 98304;
inline constexpr qint64 stickerHardMaximum = 102400;
inline constexpr qint64 trayMaximum = 36864;
inline constexpr qint64 trayHardMaximum = 51200;
const QList<double>& webPQualities();
const QList<int>& stickerDetailSizes();
const QList<int>& trayDetailSizes();

class ExportError final : public UserFacingError {
public:
    // unavailable: the WebP encoder's module is missing from this installation.
    enum class Kind { notEnoughStickers, tooManyStickers, failedToGenerateTrayIcon, stickerTooLarge, whatsappNotInstalled, unavailable,
                      unknown };
    explicit ExportError(Kind kind, int count = 0)
        : m_kind(kind)
        , m_count(count)
    {
    }
    Kind kind() const { return m_kind; }
    int count() const { return m_count; } // notEnoughStickers: the usable stickers found
    std::optional<QString> errorDescription() const override;
    const char* what() const noexcept override { return "WhatsApp export failed"; }

private:
    Kind m_kind;
    int m_count;
};

// The desktop's side of the hand-off. Tests put a recording one in place.
class HandOff : public ServiceSeam<HandOff> {
public:
    // Whether the desktop has a handler for the link's scheme.
    virtual bool canOpen(const QUrl& url);
    virtual void open(const QUrl& url);
    // Replaces the clipboard with one item of `type` holding `bytes`, taken back after `lifetime`
    // when it is still ours.
    virtual void putOnClipboard(const QString& type, const QByteArray& bytes, std::chrono::seconds lifetime);
};

// The whole export, from the main thread; throws ExportError only. The pack is prepared on a
// worker thread.
QCoro::Task<void> exportToWhatsApp(QList<WyvraDataService::StickerEntry> stickers);

// --- Steps
// What the pack is made of, one per entry: its emoji and its image file's bytes from `folder`
// (nothing when it has no image, there is no folder or the file cannot be read). Any thread.
struct PackItem {
    QString emoji;
    std::optional<QByteArray> image;
};
QList<PackItem> packItems(const std::optional<QString>& folder, const QList<WyvraDataService::StickerEntry>& stickers);
// The pack's JSON for at most 30 items; throws ExportError. Any thread, as are those below.
QByteArray packData(const QList<PackItem>& stickers);
// One 512-pixel canvas's bytes: the largest WebP that fits, else the first PNG under the target,
// else the smallest PNG; nothing when nothing encoded.
std::optional<QByteArray> stickerData(const QImage& canvas);
// The canvas, then the canvas through each detail size and back to 512.
QList<QImage> scaledCandidates(const QImage& canvas);
// The largest encoding over every candidate and quality that fits the limits.
std::optional<QByteArray> webPData(const QList<QImage>& candidates, const QList<double>& qualities, qint64 maxBytes);
// One lossy WebP of the image; nothing when the encoder fails.
std::optional<QByteArray> webPEncode(const QImage& image, double quality);
// The 96-pixel cover's PNG under the tray limit; nothing when no detail size gets it there.
std::optional<QByteArray> trayData(const QImage& tray);
std::optional<QByteArray> pngData(const QImage& image);

} // namespace wyvra::WhatsAppStickerService
