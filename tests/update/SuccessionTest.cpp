// Succession of signing keys on real signed executables: which copies a
// program signed by one key accepts when the copy carries a chain of
// succession records. Keys are made at run time.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/common/SuccessionChain.h"
#include "platform/common/Text.h"
#include "platform/linux/Signing.h"
#include "tests/support/Process.h"
#include "tests/update/UpdateTestFiles.h"

namespace {

using Chain = std::vector<std::uint8_t>;
using updatetest::KeyPair;

// A, B, C, D: the publisher's keys in the order it used them; X: an outsider.
enum Key { A, B, C, D, X, kKeys };

// Builds succession chains from fresh keys, signs a running copy and a candidate with chosen keys,
// and checks the verifier's answer. Through() makes properly endorsed chains, Link() can make
// forged ones and Pick() rearranges links; Accepted() signs both files and hands over to
// Verdict(), which judges them as they lie on disk. A test that damages a signed file therefore
// calls Verdict(), because Accepted() would sign it afresh. The tables hold lambdas taking a
// Succession&, so the members are public: a derived test class may not reach protected members
// through a base reference.
class Succession : public testing::Test {
 public:
  void SetUp() override {
    // sodium_init() gives 0 on first use, 1 when already initialised and -1 on failure, so a
    // repeated call from the next test's setup still passes.
    ASSERT_GE(sodium_init(), 0);
    for (KeyPair& key : m_keys) key = updatetest::NewKeyPair();
    ASSERT_TRUE(updatetest::MakeProgram(m_running, "1.0.1.0"));
    ASSERT_TRUE(updatetest::MakeProgram(m_candidate, "1.0.2.0"));
    // Kept before any signing, so that each case can start again from an unsigned candidate.
    m_candidateBytes = testsupport::ReadFile(m_candidate);
  }

  // kKeys is the array's size and not a valid index.
  const KeyPair& K(Key key) const { return m_keys[key]; }

  // The chain of properly endorsed links through `keys`, in that order.
  Chain Through(std::initializer_list<Key> keys) const {
    Chain chain;
    // Points at the previous element of `keys`, which outlives the loop; this relies on `key`
    // being a reference, as a copy would be gone by the next turn. The first key only sets it, so
    // {A, B, C} gives the two links A-B and B-C, and a single key gives an empty chain.
    const Key* previous = nullptr;
    for (const Key& key : keys) {
      if (previous != nullptr) {
        EXPECT_TRUE(platform::EndorseSuccessor(K(*previous).secretKey, K(key).secretKey, chain));
      }
      previous = &key;
    }
    return chain;
  }

  // One link "NEW succeeds OLD" whose two signatures are made by the keys given.
  Chain Link(Key oldKey, Key newKey, Key oldSigner, Key newSigner) const {
    // Both signatures cover this one statement, which binds the old and the new key together, so a
    // wrong signer is the only thing that can be amiss in the link.
    const std::vector<std::uint8_t> statement =
        platform::SuccessionStatement(K(oldKey).publicKey, K(newKey).publicKey);
    std::uint8_t oldSignature[crypto_sign_BYTES];
    std::uint8_t newSignature[crypto_sign_BYTES];
    // The length output may be null because a detached signature is always crypto_sign_BYTES long.
    crypto_sign_detached(oldSignature, nullptr, statement.data(), statement.size(),
                         K(oldSigner).secretKey.data());
    crypto_sign_detached(newSignature, nullptr, statement.data(), statement.size(),
                         K(newSigner).secretKey.data());
    Chain chain;
    // Appending is expected to succeed even when a signature comes from the wrong key; the refusal
    // is left to the verifier, which is what the forged cases test.
    EXPECT_TRUE(platform::AppendSuccessionLink(
        chain, {K(oldKey).publicKey, K(newKey).publicKey, oldSignature, newSignature}));
    return chain;
  }

  // Links of `chain` in the order of `order` (indexes), re-encoded.
  static Chain Pick(const Chain& chain, std::initializer_list<std::size_t> order) {
    std::vector<platform::SuccessionLink> links;
    EXPECT_TRUE(platform::ParseSuccessionChain(chain, links));
    // The 9 header bytes are kept except the last, which holds the number of links and must match
    // `order`: {0, 0, 1} writes 3. A stale count would make the chain malformed and hide the
    // ordering fault under test.
    Chain out(chain.begin(), chain.begin() + 9);
    out[8] = static_cast<std::uint8_t>(order.size());
    for (std::size_t index : order) {
      const platform::SuccessionLink& link = links.at(index);
      for (platform::Bytes field :
           {link.oldKey, link.newKey, link.oldSignature, link.newSignature}) {
        // Each field is preceded by its length in two bytes, low byte first, so a 64-byte
        // signature gets 0x40 0x00.
        out.push_back(static_cast<std::uint8_t>(field.size() & 0xFF));
        out.push_back(static_cast<std::uint8_t>(field.size() >> 8));
        out.insert(out.end(), field.begin(), field.end());
      }
    }
    return out;
  }

  // Signs the running copy with `running`, the candidate with `signer`
  // carrying `chain`, and asks the program's own verifier.
  bool Accepted(Key running, Key signer, const Chain& chain) {
    EXPECT_TRUE(updatetest::Sign(m_running, K(running).secretKey));
    // Writing the unsigned bytes back removes the signature and chain of the case before.
    testsupport::WriteFile(m_candidate, m_candidateBytes, 0755);
    EXPECT_TRUE(updatetest::Sign(m_candidate, K(signer).secretKey, chain));
    return Verdict();
  }
  // Signs nothing, so it sees whatever a test has just done to either file.
  bool Verdict() {
    return platform::SystemCodeSignature().IsSignedBySamePublisher(platform::FromUtf8(m_candidate),
                                                                   platform::FromUtf8(m_running));
  }

  testsupport::TempDir m_dir;
  std::string m_running = m_dir / "DOZizizoz";
  std::string m_candidate = m_dir / "DOZizizoz.ex_";
  std::string m_candidateBytes;
  KeyPair m_keys[kKeys];
};

TEST_F(Succession, TableOfUpdates) {
  struct Case {
    const char* name;
    Key running;
    Key signer;
    std::function<Chain(Succession&)> chain;
    bool accepted;
  };
  // A signer other than the running key is accepted when the chain is intact, contains the running
  // key and ends at the signer. The refused cases each break one of these conditions or try to go
  // back to an older key.
  const Case cases[] = {
      {"same key, no chain", A, A, [](Succession&) { return Chain{}; }, true},
      {"A to B, chain A-B", A, B,
       [](Succession& t) {
         return t.Through({A, B});
       },
       true},
      {"B to C, chain A-B-C", B, C,
       [](Succession& t) {
         // The running key may stand in the middle: the chain begins at A, and B reaches C over
         // the second link.
         return t.Through({A, B, C});
       },
       true},
      {"A to C, chain A-B-C (skipped a release)", A, C,
       [](Succession& t) {
         return t.Through({A, B, C});
       },
       true},
      {"A to D, chain A-B-C-D", A, D,
       [](Succession& t) {
         return t.Through({A, B, C, D});
       },
       true},
      {"C to C carrying chain A-B-C", C, C,
       [](Succession& t) {
         // Running key and signer are both C, the chain's end, so carrying the history does no
         // harm.
         return t.Through({A, B, C});
       },
       true},
      {"A to B, no chain", A, B, [](Succession&) { return Chain{}; }, false},
      {"A to X, no chain", A, X, [](Succession&) { return Chain{}; }, false},
      {"old key's signature made by an outsider", A, B,
       [](Succession& t) { return t.Link(A, B, X, B); }, false},
      {"new key's signature made by an outsider", A, B,
       [](Succession& t) { return t.Link(A, B, A, X); }, false},
      {"link signed by the new key only", A, B, [](Succession& t) { return t.Link(A, B, B, B); },
       false},
      {"outsider endorses itself from A's key", A, X,
       [](Succession& t) { return t.Link(A, X, X, X); }, false},
      {"chain does not start at the running key", A, C,
       [](Succession& t) {
         return t.Through({B, C});
       },
       false},
      {"chain from an outsider's key", A, B,
       [](Succession& t) {
         return t.Through({X, B});
       },
       false},
      {"chain ends before the signer", A, C,
       [](Succession& t) {
         return t.Through({A, B});
       },
       false},
      {"chain goes past the signer", A, B,
       [](Succession& t) {
         // B is in the chain, but the chain must end at the signer, and this one ends at C.
         return t.Through({A, B, C});
       },
       false},
      {"middle link removed", A, D,
       [](Succession& t) {
         // Leaves A-B and C-D, with nothing to join B to C.
         return Pick(t.Through({A, B, C, D}), {0, 2});
       },
       false},
      {"first link removed", A, C,
       [](Succession& t) {
         return Pick(t.Through({A, B, C}), {1});
       },
       false},
      {"links reordered", A, C,
       [](Succession& t) {
         // Gives B-C and then A-B: each link is genuine, but the second does not start where the
         // first ended.
         return Pick(t.Through({A, B, C}), {1, 0});
       },
       false},
      {"a link twice", A, C,
       [](Succession& t) {
         // Gives A-B, A-B, B-C: the repeated link starts at A although the chain has already
         // reached B.
         return Pick(t.Through({A, B, C}), {0, 0, 1});
       },
       false},
      {"B to a copy signed only by A", B, A, [](Succession&) { return Chain{}; }, false},
      {"B to a copy signed by A carrying A-B", B, A,
       [](Succession& t) {
         // The link only leads from A to B, so a program that has moved on to B does not return to
         // A.
         return t.Through({A, B});
       },
       false},
      {"B to A through a chain back to A", B, A,
       [](Succession& t) {
         // Both links are properly endorsed, join up and end at the signer, so the refusal has to
         // come from A appearing a second time.
         return t.Through({A, B, A});
       },
       false},
      {"C to B, chain A-B", C, B,
       [](Succession& t) {
         return t.Through({A, B});
       },
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Accepted(c.running, c.signer, c.chain(*this)), c.accepted) << c.name;
  }
}

TEST_F(Succession, AnyChangedByteOfTheChainIsRejected) {
  const Chain chain = Through({A, B, C});
  ASSERT_TRUE(Accepted(A, C, chain));
  const std::string signedBytes = testsupport::ReadFile(m_candidate);
  // Counted from the end of the file: the signature block comes last, before it the 4-byte chain
  // size, and before that the chain itself. The comparison below proves this offset before any
  // byte is changed.
  const std::size_t chainAt = signedBytes.size() - platform::kSignatureBlockSize - 4 - chain.size();
  ASSERT_EQ(signedBytes.compare(chainAt, chain.size(), std::string(chain.begin(), chain.end())), 0);
  // Signed again over the changed chain, the links themselves must refuse it:
  // every byte of the header and of each field's length, and the first, a
  // middle and the last byte of each key and signature.
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < 9; ++at) places.push_back(at);
  std::size_t field = 9;
  // Walks the length-prefixed fields. A 32-byte key at field = 9 gives places 9 and 10 for the
  // length, 11, 27 and 42 for the first, middle and last byte of the key, and the next field
  // starts at 43.
  while (field + 2 <= chain.size()) {
    const std::size_t length = chain[field] | static_cast<std::size_t>(chain[field + 1]) << 8;
    for (std::size_t place :
         {field, field + 1, field + 2, field + 2 + length / 2, field + 1 + length}) {
      places.push_back(place);
    }
    field += 2 + length;
  }
  // Landing exactly on the end shows that the lengths were read correctly and no field was missed.
  ASSERT_EQ(field, chain.size());
  for (std::size_t place : places) {
    Chain changed = chain;
    changed[place] ^= 0x01;
    // Accepted() expects Sign to succeed here, so signing must take even a malformed chain as it
    // is.
    EXPECT_FALSE(Accepted(A, C, changed)) << "chain byte " << place << ", signed again";
  }
  // Changed in the signed file instead: the file's own signature covers it.
  for (std::size_t place : places) {
    std::string bytes = signedBytes;
    bytes[chainAt + place] = static_cast<char>(bytes[chainAt + place] ^ 0x01);
    // The running copy still carries A's signature from the last Accepted() call, so only the
    // candidate needs rewriting.
    testsupport::WriteFile(m_candidate, bytes, 0755);
    EXPECT_FALSE(Verdict()) << "chain byte " << place << " in the signed file";
  }
  // The chain's size field as well.
  for (std::size_t at = chainAt + chain.size(); at < chainAt + chain.size() + 4; ++at) {
    std::string bytes = signedBytes;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    testsupport::WriteFile(m_candidate, bytes, 0755);
    EXPECT_FALSE(Verdict()) << "size field byte " << at - chainAt - chain.size();
  }
}

TEST_F(Succession, SigningAgainReplacesTheChain) {
  const Chain chain = Through({A, B});
  ASSERT_TRUE(Accepted(A, B, chain));
  const std::size_t size = testsupport::ReadFile(m_candidate).size();
  ASSERT_TRUE(updatetest::Sign(m_candidate, K(B).secretKey, chain));
  // The same chain and key give the same size only if the old chain and block were both removed
  // first.
  EXPECT_EQ(testsupport::ReadFile(m_candidate).size(), size);
  EXPECT_TRUE(Verdict());
  // Without the chain the copy is B's alone, and A's program refuses it.
  ASSERT_TRUE(updatetest::Sign(m_candidate, K(B).secretKey));
  // An empty chain adds nothing to the file, not even its 4-byte size field.
  EXPECT_EQ(testsupport::ReadFile(m_candidate).size(),
            m_candidateBytes.size() + platform::kSignatureBlockSize);
  EXPECT_FALSE(Verdict());
  platform::PublicKey publisher{};
  // Starts non-empty so that the check below proves the verifier clears it when the file carries
  // no chain.
  Chain carried{1};
  ASSERT_TRUE(platform::VerifyFileSignature(m_candidate, publisher, carried));
  EXPECT_EQ(publisher, K(B).publicKey);
  EXPECT_TRUE(carried.empty());
}

TEST(SuccessionChainFormat, MalformedChainsDoNotParse) {
  const std::uint8_t key[32] = {1};
  const std::uint8_t signature[64] = {2};
  Chain good;
  // Parsing and appending look at the layout, not at the signatures, so filler bytes will do. The
  // `signature` array also serves as the new key, which makes it differ from the old one.
  ASSERT_TRUE(platform::AppendSuccessionLink(good, {key, signature, signature, signature}));
  std::vector<platform::SuccessionLink> links;
  ASSERT_TRUE(platform::ParseSuccessionChain(good, links));
  ASSERT_EQ(links.size(), 1U);

  // Index 8 is the link count, and 9 and 10 are the first field's length, low byte first. That
  // length is 32, so setting index 10 to 0x7F makes it 0x7F20 = 32544, far beyond the 241 bytes of
  // the chain.
  const std::pair<const char*, std::function<void(Chain&)>> cases[] = {
      {"magic", [](Chain& c) { c[0] = 'X'; }},
      {"no links", [](Chain& c) { c[8] = 0; }},
      {"more links than present", [](Chain& c) { c[8] = 2; }},
      {"too many links", [](Chain& c) { c[8] = platform::kMaxSuccessionLinks + 1; }},
      {"a byte left over", [](Chain& c) { c.push_back(0); }},
      {"cut in the last field", [](Chain& c) { c.pop_back(); }},
      {"cut after the count", [](Chain& c) { c.resize(9); }},
      {"cut in the magic", [](Chain& c) { c.resize(5); }},
      {"empty field", [](Chain& c) { c[9] = 0, c[10] = 0; }},
      {"field longer than the rest", [](Chain& c) { c[10] = 0x7F; }},
      {"field over the limit", [](Chain& c) { c[9] = 0xFF, c[10] = 0xFF; }},
  };
  for (const auto& [name, change] : cases) {
    Chain chain = good;
    change(chain);
    EXPECT_FALSE(platform::ParseSuccessionChain(chain, links)) << name;
    // `links` still holds the entry parsed from `good` when the first case runs, so a failed parse
    // must clear old results as well as leave no partial ones.
    EXPECT_TRUE(links.empty()) << name;
  }
  // A link that does not continue the chain is not appended.
  Chain chain = good;
  // The chain ends at the `signature` bytes while this link starts at `key`. The refusal must also
  // leave the chain as it was, with neither count nor data changed.
  EXPECT_FALSE(platform::AppendSuccessionLink(chain, {key, key, signature, signature}));
  EXPECT_EQ(chain, good);
}

}  // namespace

// What the program's own verifier says of real signed builds, one verdict
// each: the update logs each refusal in its own words.
TEST_F(Succession, EachRefusalHasItsOwnVerdict) {
  using platform::SignatureVerdict;
  struct Case {
    const char* name;
    // Works on the files rather than returning a chain, so that a case can also damage or remove a
    // file after signing.
    std::function<void(Succession&)> make;  // signs the running copy and the candidate
    SignatureVerdict verdict;
  };
  // The returned lambda copies its arguments, since it runs long after this call has ended. An
  // ASSERT that fails inside it leaves only the lambda, and the loop below still asks for a
  // verdict.
  const auto sign = [](Key running, Key signer, std::function<Chain(Succession&)> chain) {
    return [=](Succession& t) {
      ASSERT_TRUE(updatetest::Sign(t.m_running, t.K(running).secretKey));
      testsupport::WriteFile(t.m_candidate, t.m_candidateBytes, 0755);
      ASSERT_TRUE(updatetest::Sign(t.m_candidate, t.K(signer).secretKey, chain(t)));
    };
  };
  const auto none = [](Succession&) { return Chain{}; };
  // Without a chain a foreign key is reported as AnotherPublisher; once a chain is present but
  // does not lead from the running key to the signer, the answer is BrokenChain.
  const Case cases[] = {
      {"same key", sign(A, A, none), SignatureVerdict::Accepted},
      {"successor through its chain",
       sign(A, B,
            [](Succession& t) {
              return t.Through({A, B});
            }),
       SignatureVerdict::Accepted},
      {"an outsider's key, no chain", sign(A, X, none), SignatureVerdict::AnotherPublisher},
      {"a successor's key without the chain", sign(A, B, none), SignatureVerdict::AnotherPublisher},
      {"a chain that starts at another key",
       sign(A, B,
            [](Succession& t) {
              // The link itself is genuine and ends at the signer, but A is nowhere in it.
              return t.Through({X, B});
            }),
       SignatureVerdict::BrokenChain},
      {"a chain that does not end at the signer",
       sign(A, C,
            [](Succession& t) {
              return t.Through({A, B});
            }),
       SignatureVerdict::BrokenChain},
      {"a link signed by an outsider", sign(A, B, [](Succession& t) { return t.Link(A, B, X, B); }),
       SignatureVerdict::BrokenChain},
      {"bytes changed after signing",
       [&](Succession& t) {
         // Starts from a pair that would be accepted, so the changed byte alone decides the
         // verdict.
         sign(A, A, none)(t);
         std::string bytes = testsupport::ReadFile(t.m_candidate);
         bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
         testsupport::WriteFile(t.m_candidate, bytes, 0755);
       },
       SignatureVerdict::ChangedBytes},
      {"not signed",
       [](Succession& t) {
         ASSERT_TRUE(updatetest::Sign(t.m_running, t.K(A).secretKey));
         // Needed because the case before left a signed candidate on disk.
         testsupport::WriteFile(t.m_candidate, t.m_candidateBytes, 0755);
       },
       SignatureVerdict::NotSigned},
      {"no candidate file",
       [](Succession& t) {
         ASSERT_TRUE(updatetest::Sign(t.m_running, t.K(A).secretKey));
         std::remove(t.m_candidate.c_str());
       },
       SignatureVerdict::Unreadable},
      {"the running copy is not signed",
       [&](Succession& t) {
         // The candidate stays validly signed by A and only the running copy is damaged, so the
         // verdict must tell which of the two files failed.
         sign(A, A, none)(t);
         std::string bytes = testsupport::ReadFile(t.m_running);
         bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
         testsupport::WriteFile(t.m_running, bytes, 0755);
       },
       SignatureVerdict::RunningNotTrusted},
  };
  for (const Case& c : cases) {
    // Adds the case's name to failures raised inside make() too, where no message is given.
    SCOPED_TRACE(c.name);
    c.make(*this);
    EXPECT_EQ(platform::SystemCodeSignature().Verify(platform::FromUtf8(m_candidate),
                                                     platform::FromUtf8(m_running)),
              c.verdict);
  }
}
