/*
 * Computes SHA-256 digests, with the processor's SHA instructions where it has them and with
 * libsodium otherwise. The entry point asks a check that is made once per process, then takes one
 * of the two paths. The instruction path runs compressBlocks twice over one state: first on the
 * whole blocks of the input, then on a padded copy of the rest. On other architectures the check
 * is constantly false, so libsodium does the work.
 */
#include "Wyvra/ink/Sha256.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace wyvra::Sha256 {

namespace {

#if defined(__x86_64__)

// The alignment is required by the aligned load in compressBlocks; group g reads entries 4g to 4g
// + 3.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Hashes whole 64-byte blocks into the state (a..h as SHA-256 defines them). The instructions keep
// the state as ABEF and CDGH halves; four rounds per group, the message schedule four words ahead.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(std::uint32_t state[8], const unsigned char* data,
                                                              size_t blocks)
{
    // Reverses the bytes within each 32-bit word, since SHA-256 reads words big-endian: the bytes
    // 01 02 03 04 become 0x01020304.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // The letters in these names run from the highest lane to the lowest, so state[0], a, is the
    // last letter of dcba.
    dcba = _mm_shuffle_epi32(dcba, 0xB1);             // CDAB
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);             // EFGH
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);    // ABEF
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0); // CDGH

    // With no blocks the loop is skipped and data is not read, as for input shorter than 64 bytes.
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[16];
        for (int group = 0; group < 16; ++group) {
            if (group < 4) {
                words[group] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
            } else {
                // w[t] = σ1(w[t-2]) + w[t-7] + σ0(w[t-15]) + w[t-16], four at a time.
                const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words[group - 4], words[group - 3]),
                                                      _mm_alignr_epi8(words[group - 1], words[group - 2], 4));
                // This step also adds σ1(w[t-2]). The upper two words need the lower two of the
                // same group (w[18] needs w[16]), which the instruction handles itself.
                words[group] = _mm_sha256msg2_epu32(partial, words[group - 1]);
            }
            __m128i message = _mm_add_epi32(words[group], _mm_load_si128(reinterpret_cast<const __m128i*>(&roundConstants[4 * group])));
            // Two rounds return the new ABEF, while the old ABEF becomes the new CDGH. The
            // variables thus swap roles here, and the second call swaps them back by the end of
            // the group.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // The instruction reads only the two low lanes, so the other two words move down.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        // SHA-256 adds the state from before the block to the result of its rounds.
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the reordering above so the state is again a to h in memory, ready for another call.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0)); // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));    // HGFE
}

// All three features are needed, because compressBlocks is built for them and would stop on an
// illegal instruction without them.
bool hasShaInstructions()
{
    // CPUID itself: not every compiler's __builtin_cpu_supports knows "sha".
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(1, 0, &a, &b, &c, &d) || !(c & (1u << 19)) || !(c & (1u << 9)))
            return false; // SSE4.1, SSSE3
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0; // SHA
    }();
    return has;
}

Digest withShaInstructions(QByteArrayView bytes)
{
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = size_t(bytes.size());
    const size_t whole = size / 64;
    compressBlocks(state, data, whole);
    // The tail, the 0x80 byte and the length in bits, big-endian, in one or two blocks.
    unsigned char last[128] = {};
    const size_t tail = size - whole * 64;
    // An empty view may have a null pointer, which memcpy must not be given.
    if (tail > 0)
        std::memcpy(last, data + whole * 64, tail);
    last[tail] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit after the tail: 55 + 9 = 64 fills one block,
    // while 56 needs a second.
    const size_t lastSize = tail < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(size) * 8;
    // The length ends the last block used: for 3 bytes of input, last[63] is 24 and the seven
    // bytes before it are 0.
    for (int i = 0; i < 8; ++i)
        last[lastSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compressBlocks(state, last, lastSize / 64);
    Digest digest;
    // Each state word is written highest byte first, giving 32 bytes whatever the machine's byte
    // order.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[size_t(4 * i + j)] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
    return digest;
}

#else

bool hasShaInstructions()
{
    return false;
}

// Only lets the shared code below compile; with the check false it is not called.
Digest withShaInstructions(QByteArrayView)
{
    return {};
}

#endif

} // namespace

bool usesShaInstructions()
{
    return hasShaInstructions();
}

Digest of(QByteArrayView bytes)
{
    if (hasShaInstructions())
        return withShaInstructions(bytes);
    // A static local runs the initialisation once, even when several threads arrive together, and
    // before the first hash on this path.
    static const int ready = sodium_init();
    (void)ready;
    Digest digest;
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), size_t(bytes.size()));
    return digest;
}

} // namespace wyvra::Sha256
