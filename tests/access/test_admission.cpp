// Who may hold a place, whichever port the peer knocks on: the address forms
// a peer can take count as one, and a full server makes room from the idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address.h"
#include "admission.h"

namespace quibrano {
namespace {

// Each case pairs an address with the key it must share: an IPv4 address stays as it is, an
// IPv4-mapped IPv6 address reduces to its IPv4 form, any IPv6 address becomes its /64 prefix
// however it is written, and text that does not parse is its own key.
TEST(AddressKey, OnePeerOneKey) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {{"192.0.2.7", "192.0.2.7"},
               {"::ffff:192.0.2.7", "192.0.2.7"},
               {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
               {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
               {"::1", "::/64"},
               {"not an address", "not an address"}};
  // The address is streamed with each failure so the case that broke is named.
  for (const auto& c : cases) EXPECT_EQ(AddressKey(c.address), c.key) << c.address;
}

// The addresses in first are admitted at time 0 with ids from 1 upward, and each must be accepted;
// only then is next admitted and its verdict compared.
struct ShareCase {
  const char* name;
  std::vector<std::string> first;  // admitted in order, all accepted
  std::string next;
  AdmitVerdict verdict;
};

class AdmissionShare : public ::testing::TestWithParam<ShareCase> {};

// n copies of one address, so a single form fills the share by itself.
std::vector<std::string> Times(const std::string& address, int n) { return std::vector<std::string>(static_cast<size_t>(n), address); }

// Even indices get a and odd ones b, so with n = 16 each form holds 8 places and only a count
// across both forms reaches 16.
std::vector<std::string> Alternating(const std::string& a, const std::string& b, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(i % 2 ? b : a);
  return out;
}

// The table's numbers assume that the default limits give each key sixteen places.
TEST_P(AdmissionShare, AnAddressHoldsItsShareInWhateverForm) {
  Admission admission;
  uint64_t id = 1;
  for (const std::string& address : GetParam().first)
    ASSERT_EQ(admission.Admit(id++, address, 0).verdict, AdmitVerdict::Accepted) << address;
  // After the loop id is one past the last admitted, so the newcomer never reuses an id that holds
  // a place.
  EXPECT_EQ(admission.Admit(id, GetParam().next, 0).verdict, GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionShare,
    ::testing::Values(ShareCase{"SixteenThenFull", Times("192.0.2.7", 16), "192.0.2.7", AdmitVerdict::AddressFull},
                      ShareCase{"AnotherAddressStillIn", Times("192.0.2.7", 16), "192.0.2.8", AdmitVerdict::Accepted},
                      ShareCase{"MappedIsTheSamePeer", Alternating("192.0.2.7", "::ffff:192.0.2.7", 16), "192.0.2.7",
                                AdmitVerdict::AddressFull},
                      ShareCase{"OneSlash64IsOnePeer", Alternating("2001:db8:1:2::1", "2001:db8:1:2::99", 16),
                                "2001:db8:1:2:ffff::5", AdmitVerdict::AddressFull},
                      ShareCase{"TheNextSlash64IsAnother", Times("2001:db8:1:2::1", 16), "2001:db8:1:3::1",
                                AdmitVerdict::Accepted}),
    [](const auto& info) { return std::string(info.param.name); });

// Four places: the one idle longest goes, among equals the oldest; a kept
// one never; with all kept, the newcomer is refused.
TEST(Admission, FullServerMakesRoomFromTheIdle) {
  // Four places in all, so the fifth admission cannot be accepted without an eviction.
  Admission admission({.perAddress = 16, .total = 4});
  for (uint64_t id = 1; id <= 4; ++id) ASSERT_EQ(admission.Admit(id, "192.0.2." + std::to_string(id), 0).verdict, AdmitVerdict::Accepted);
  // Id 1 was last active at 50, while ids 3 and 4 have been idle since 0, so it is the most
  // recently used of the unkept.
  admission.Active(1, 50);
  admission.Keep(2, true);
  AdmitResult r = admission.Admit(5, "192.0.2.5", 100);
  EXPECT_EQ(r.verdict, AdmitVerdict::Accepted);
  EXPECT_EQ(r.evicted, 3u);  // 3 and 4 equally idle, 3 the older; 2 kept, 1 active later
  EXPECT_EQ(r.evictedKey, "192.0.2.3");
  EXPECT_EQ(admission.Count(), 4u);
  EXPECT_EQ(admission.CountOf("192.0.2.3"), 0u);

  // Id 2 is already kept, so after this all four holders are kept and none can be evicted.
  for (uint64_t id : {1u, 4u, 5u}) admission.Keep(id, true);
  r = admission.Admit(6, "192.0.2.6", 200);
  EXPECT_EQ(r.verdict, AdmitVerdict::ServerFull);
  EXPECT_FALSE(r.evicted);
  admission.Leave(4);
  // The refused id 6 is admitted on the retry, so a refusal leaves nothing behind for that id.
  EXPECT_EQ(admission.Admit(6, "192.0.2.6", 200).verdict, AdmitVerdict::Accepted);
}

TEST(Admission, IdleIsWhatIsNeitherActiveNorKept) {
  Admission admission;
  // All three ids share one address, which is within its share of sixteen.
  for (uint64_t id = 1; id <= 3; ++id) admission.Admit(id, "192.0.2.1", 0);
  admission.Active(2, 900);
  admission.Keep(3, true);
  // Id 2, active at 900, is left out and id 3 is kept, so only id 1, untouched since 0, is
  // returned.
  EXPECT_EQ(admission.IdleSince(1000, 500), std::vector<uint64_t>{1});
}

}  // namespace
}  // namespace quibrano
