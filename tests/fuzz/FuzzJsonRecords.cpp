// Backend answers decoded into records (a session, the country list, the library's documents and
// stickers with their dates) and a token's claims: a value or an error, never a crash.
#include "Wyvra/auth/AuthRecords.h"
#include "Wyvra/auth/Country.h"
#include "Wyvra/sync/SyncRecords.h"
#include "platform/json/Json.h"
#include "platform/json/Jwt.h"

#include <cstddef>
#include <cstdint>

using namespace wyvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto session = json::decode<AuthResponse>(bytes))
        json::encode(*session);
    if (auto countries = json::decode<QList<Country>>(bytes))
        json::encode(*countries);
    if (auto documents = json::decode<LibrarySync::DocumentsEnvelope>(bytes)) {
        for (const auto& document : documents->documents)
            LibrarySync::syncDate(document.updatedAt);
    }
    if (auto stickers = json::decode<LibrarySync::StickersEnvelope>(bytes)) {
        for (const auto& sticker : stickers->stickers)
            LibrarySync::syncDate(sticker.createdAt);
    }
    platform::jwt::stringClaim(QString::fromUtf8(bytes), "nonce");
    return 0;
}
