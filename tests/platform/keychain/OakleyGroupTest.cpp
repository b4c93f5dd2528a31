/*
 * Checks modular powers in the key agreement group, and which values are accepted as a peer's
 * public value, against results worked out elsewhere. Numbers are fixed-size arrays with the most
 * significant byte first, and small helpers build them from hex text, from little integers and
 * from the prime.
 */
#include "platform/keychain/OakleyGroup.h"

#include <gtest/gtest.h>

#include <string>

namespace wyvra::platform {
namespace {

using OakleyGroup::Number;

// Right-aligns the value and leaves zeros in front: "0a0b" has two bytes, which go to the last two
// places. The text needs an even number of digits, because a single last digit would be dropped,
// and may not be longer than the array, because the offset would wrap round.
Number number(const std::string& hex)
{
    Number n{};
    const size_t offset = OakleyGroup::bytes - hex.size() / 2;
    for (size_t i = 0; i < hex.size() / 2; ++i)
        n[offset + i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return n;
}

// Holds values up to 65535, split over the last two bytes: 1024 becomes 4 and 0.
Number small(unsigned value)
{
    Number n{};
    n[OakleyGroup::bytes - 2] = static_cast<unsigned char>(value >> 8);
    n[OakleyGroup::bytes - 1] = static_cast<unsigned char>(value);
    return n;
}

Number allOnes()
{
    Number n;
    n.fill(0xFF);
    return n;
}

Number minus(Number n, unsigned char k) // for p, whose last byte is 0xFF
{
    // Subtracts from the last byte alone, without a borrow. That is right for the prime because
    // 0xFF is at least as large as k, whatever k is.
    n[OakleyGroup::bytes - 1] = static_cast<unsigned char>(n[OakleyGroup::bytes - 1] - k);
    return n;
}

// Expected values worked out apart, with a general big-number power.
const std::string a = "4e1195df020de59e0d65a33a4279f1183e7ae4e5d980e309f8b55adff2e61c3ef55ff16f66f43360266b95db6f8fec01d76031054306ae4a4b380598f6cfd1142c3a4249d77070058649dbd822dcaf7957586fce428cfb2ca88b94741eda8b07f46dd28a5499d8efef0b8fb8ee1ec1c5a5e407c9381741d576ba8deb4f59ec3f";
const std::string b = "c02c0b965e023abee808f2b548d8d5193a8b5229be6f3121a6f16e2d41a449b37dc96f776c8423e57a2785489a3f9c43fb6e756876d6ad9a9cac4aa4e72ec1934814d92093ac8a0f4a2163ab87dee509ba306a58f5888be0edcb2fcd0712028b76a8277347f52530e1cf979175a178980b3a180d176165c985d85f7e142f1eed";
const std::string base = "1d51f70f74c2566d8c1492f33d2b231f912e60c8935ed1309b0f223313865795c2d0da0251f952aa0a61276406d4a48ae94fd7eca84c0fddf94c89471790708cf80f514a2af03e24e1d757c6affdadd104f02e45aab583beac2c783810fa6e9833feb24d41c2abce69d6f0a2b032990c01a5f6fd9cfc469f39b1dbf526ec13be";

// The small cases can be checked by hand. p-1 stands for -1, so its square is 1; p-2 stands for
// -2, so its cube is -8, which is p-8. The exponent with its bits all set is larger than p, so it
// covers exponents beyond the size of the group.
TEST(OakleyGroup, PowersAgreeWithAGeneralBigNumberPower)
{
    const Number p = OakleyGroup::prime();
    const struct {
        const char* what;
        Number base, exponent, expected;
    } cases[] = {
        {"2^0", small(2), Number{}, small(1)},
        {"2^1", small(2), small(1), small(2)},
        {"2^10", small(2), small(10), small(1024)},
        {"(p-1)^2", minus(p, 1), small(2), small(1)},
        {"(p-2)^3", minus(p, 2), small(3), minus(p, 8)},
        {"2^(p-1), Fermat", small(2), minus(p, 1), small(1)},
        {"0^5", Number{}, small(5), Number{}},
        {"2^a", small(2), number(a),
         number("1d6f389165364b4461144cff24bbdae5a5ca243949b2e5b21296376fb957c776b45089e81849662d41c8c18d30c298c125e82af03e3eee3638f9f48020b23eacf765e4db63505aca8162ab845d7550948949391db39c2fe88a3be17e05a263c72ab4ca4511f02b5ab72cc7297ce69cc8703c4c3871aac48a4b18c4c9e5163d22")},
        {"base^b", number(base), number(b),
         number("c9883f4cef7e4e154ae1e423ac4fde7948d3bd39263ae910e09fdfac3c66c307f174f08b01842deefd5e10f4499c99a655eca95b7c8ea58c6520549e91a993192a1fef3d514cc0a065a6a87db4bb7d2b55b2b5db381fada641ced8b4e73438e655d448665865e2ccc8b4954ef15a41b1715b35e8225a4de1de3a6559e03edbe7")},
        {"3^(2^1024-1)", small(3), allOnes(),
         number("df65857ba628cf9fcd121781bc0b4e1f99611fc30b2e2ab33fe89ff79f3008a8b73c9ba0a13731ed76b610799083d7c736e0167ca56ca1125bb97200cb43a7639c0caa50321ef6bb6881d03dc6bb62a588d3c7d227016755c6f95d8bb80494656d680c3fc237c9052b05f1a27b1a9f04b2a96a0ce04da730b2f28f90cac8efd6")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OakleyGroup::power(c.base, c.exponent), c.expected) << c.what;

    // Both sides of an agreement reach the same key.
    const Number ours = OakleyGroup::power(small(2), number(a)), theirs = OakleyGroup::power(small(2), number(b));
    const Number shared = number("87be823e749e4b5ca9ab535002e84b2790ddb165e72657118ba342165725fae5f78bf2ae22e5d774656ffb842d81dd6cd572a5a1dc367e3e631133b06eaea5ab7d66b7728c01643dc4fb5985f42fdb91f3bff39775f6a342cea10d6e0b77db0087ff4227a8027da3c8c94d4122249a27064d20cb50c6ed920cc01a6e5c1399bd");
    EXPECT_EQ(OakleyGroup::power(theirs, number(a)), shared);
    EXPECT_EQ(OakleyGroup::power(ours, number(b)), shared);
}

// 0, 1 and p-1 are refused because their powers take at most two values, whatever the exponent,
// and would give the shared key away. p and larger numbers are not reduced residues. The cases
// stand on both sides of each limit: 1 and 2, p-2 and p-1.
TEST(OakleyGroup, APeersPublicValueLiesBetweenTwoAndPMinusTwo)
{
    const Number p = OakleyGroup::prime();
    const struct {
        const char* what;
        Number value;
        bool valid;
    } cases[] = {
        {"0", Number{}, false}, {"1", small(1), false},         {"2", small(2), true},
        {"p-2", minus(p, 2), true}, {"p-1", minus(p, 1), false}, {"p", p, false},
        {"2^1024-1", allOnes(), false}, {"a", number(a), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OakleyGroup::isPublicValue(c.value), c.valid) << c.what;
}

} // namespace
} // namespace wyvra::platform
