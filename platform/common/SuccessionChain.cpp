/*
 * Reads, extends and judges chains of key handovers. For an update decision, SuccessionVerdict
 * calls AcceptsSuccessor, which parses the chain, has SuccessionChainValid check its links and
 * signatures, and then looks for the running key among the old keys. AppendSuccessionLink writes
 * the form that ParseSuccessionChain reads, under the same limits. Parsed links are views into the
 * chain's bytes, so those bytes must outlive them unchanged.
 */
#include "platform/common/SuccessionChain.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::uint8_t kMagic[8] = {'D', 'Z', 'C', 'H', 'A', 'I', 'N', 0x01};
// Separates what a link's keys sign from anything else they might sign.
constexpr std::uint8_t kStatementContext[] = {'D', 'Z', ' ', 'k', 'e', 'y', ' ', 's', 'u',
                                              'c', 'c', 'e', 's', 's', 'i', 'o', 'n', 0x01};

bool Equal(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// Takes one length-prefixed field off the front of `in`. On failure both `in` and `field` are left
// as they were.
bool ReadField(Bytes& in, std::size_t limit, Bytes& field) {
  if (in.size() < 2) return false;
  const std::size_t length = static_cast<std::size_t>(in[0]) | static_cast<std::size_t>(in[1]) << 8;
  if (length == 0 || length > limit || in.size() - 2 < length) return false;
  field = in.subspan(2, length);
  in = in.subspan(2 + length);
  return true;
}

// Low byte first, as ReadField expects: a size of 300 is written as 0x2C, 0x01. Sizes above 65535
// would lose their high bits, so callers must keep fields within the limits.
void PutField(std::vector<std::uint8_t>& out, Bytes field) {
  out.push_back(static_cast<std::uint8_t>(field.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(field.size() >> 8));
  out.insert(out.end(), field.begin(), field.end());
}

bool FieldFits(Bytes field, std::size_t limit) { return !field.empty() && field.size() <= limit; }

}  // namespace

bool ParseSuccessionChain(Bytes chain, std::vector<SuccessionLink>& links) {
  // Cleared up front and filled only at the end, so a refused chain leaves no links behind.
  links.clear();
  if (chain.empty()) return true;
  if (chain.size() < sizeof(kMagic) + 1 || !Equal(chain.first(sizeof(kMagic)), kMagic)) {
    return false;
  }
  const std::size_t count = chain[sizeof(kMagic)];
  if (count == 0 || count > kMaxSuccessionLinks) return false;
  Bytes rest = chain.subspan(sizeof(kMagic) + 1);
  std::vector<SuccessionLink> parsed(count);
  for (SuccessionLink& link : parsed) {
    if (!ReadField(rest, kMaxSuccessionKeySize, link.oldKey) ||
        !ReadField(rest, kMaxSuccessionKeySize, link.newKey) ||
        !ReadField(rest, kMaxSuccessionSignatureSize, link.oldSignature) ||
        !ReadField(rest, kMaxSuccessionSignatureSize, link.newSignature)) {
      return false;
    }
  }
  if (!rest.empty()) return false;
  links = std::move(parsed);
  return true;
}

// The length before each key fixes where one ends and the next begins, so two different pairs
// cannot give the same statement. Old comes before new, which makes the direction of the handover
// part of what is signed.
std::vector<std::uint8_t> SuccessionStatement(Bytes oldKey, Bytes newKey) {
  std::vector<std::uint8_t> statement(std::begin(kStatementContext), std::end(kStatementContext));
  PutField(statement, oldKey);
  PutField(statement, newKey);
  return statement;
}

bool AppendSuccessionLink(std::vector<std::uint8_t>& chain, const SuccessionLink& link) {
  std::vector<SuccessionLink> links;
  // An empty chain parses to no links and so starts a new one; a chain already holding 32 links is
  // refused.
  if (!ParseSuccessionChain(chain, links) || links.size() >= kMaxSuccessionLinks) return false;
  if (!FieldFits(link.oldKey, kMaxSuccessionKeySize) ||
      !FieldFits(link.newKey, kMaxSuccessionKeySize) ||
      !FieldFits(link.oldSignature, kMaxSuccessionSignatureSize) ||
      !FieldFits(link.newSignature, kMaxSuccessionSignatureSize)) {
    return false;
  }
  // Only continuity is checked here. Repeated keys and signatures are left to
  // SuccessionChainValid.
  if (!links.empty() && !Equal(links.back().newKey, link.oldKey)) return false;
  // Built apart from `chain`, because the parsed links still point into it while they are being
  // copied. The move at the end invalidates spans a caller holds into the old bytes.
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(static_cast<std::uint8_t>(links.size() + 1));
  links.push_back(link);
  for (const SuccessionLink& each : links) {
    PutField(out, each.oldKey);
    PutField(out, each.newKey);
    PutField(out, each.oldSignature);
    PutField(out, each.newSignature);
  }
  chain = std::move(out);
  return true;
}

bool SuccessionChainValid(const std::vector<SuccessionLink>& links, Bytes signer,
                          const ISuccessionSignatureCheck& check) {
  // The signer has not been compared with anything in this case; AcceptsSuccessor does that
  // itself.
  if (links.empty()) return true;
  if (!Equal(links.back().newKey, signer)) return false;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const SuccessionLink& link = links[i];
    if (i > 0 && !Equal(links[i - 1].newKey, link.oldKey)) return false;
    // Every key once: the chain's keys are links[0].oldKey and each newKey.
    if (Equal(link.oldKey, link.newKey)) return false;
    // With the links joined, these old keys are all the keys before this link's own. For A to B, B
    // to C, C to A, the third link is refused at j = 0, where the old key is A.
    for (std::size_t j = 0; j < i; ++j) {
      if (Equal(links[j].oldKey, link.newKey)) return false;
    }
  }
  // Signatures are verified only after the cheaper key comparisons have passed for the whole
  // chain.
  for (const SuccessionLink& link : links) {
    const std::vector<std::uint8_t> statement = SuccessionStatement(link.oldKey, link.newKey);
    if (!check.Verify(link.oldKey, statement, link.oldSignature) ||
        !check.Verify(link.newKey, statement, link.newSignature)) {
      return false;
    }
  }
  return true;
}

bool AcceptsSuccessor(Bytes running, Bytes signer, Bytes chain,
                      const ISuccessionSignatureCheck& check) {
  std::vector<SuccessionLink> links;
  // The chain is judged before the keys are compared, so a malformed or broken one refuses even a
  // copy signed by the running key.
  if (!ParseSuccessionChain(chain, links) || !SuccessionChainValid(links, signer, check)) {
    return false;
  }
  if (Equal(running, signer)) return true;
  // An old key at any position will do, since the links are known to run unbroken to the signer.
  // With A to B to C signed by C, a program running A or B accepts, and one running D does not. No
  // links means no match.
  return std::ranges::any_of(
      links, [&](const SuccessionLink& link) { return Equal(link.oldKey, running); });
}

SignatureVerdict SuccessionVerdict(Bytes running, Bytes signer, Bytes chain,
                                   const ISuccessionSignatureCheck& check) {
  if (AcceptsSuccessor(running, signer, chain, check)) return SignatureVerdict::Accepted;
  // A valid chain that never mentions the running key also yields BrokenChain; AnotherPublisher is
  // kept for copies that carry no chain.
  return chain.empty() && !Equal(running, signer) ? SignatureVerdict::AnotherPublisher
                                                  : SignatureVerdict::BrokenChain;
}

}  // namespace platform
