#include "platform/win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <utility>

#include "platform/sha256.h"

namespace zds {
namespace {

struct AlgorithmTraits {
  using Native = BCRYPT_ALG_HANDLE;
  static constexpr Native closed() { return nullptr; }
  static void close(Native h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};

struct HashTraits {
  using Native = BCRYPT_HASH_HANDLE;
  static constexpr Native closed() { return nullptr; }
  static void close(Native h) { ::BCryptDestroyHash(h); }
};

using UniqueAlgorithm = OwnedHandle<AlgorithmTraits>;
using UniqueHash = OwnedHandle<HashTraits>;

UniqueAlgorithm open_sha256() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return UniqueAlgorithm();
  }
  return UniqueAlgorithm(algorithm);
}

}  // namespace

// The provider is opened once per object (it is the costly part); each input gets its own hash
// object, whose memory CNG manages itself.
struct Sha256::State {
  UniqueAlgorithm algorithm = open_sha256();
  UniqueHash hash;
};

void Sha256::StateDeleter::operator()(State* state) const { delete state; }

Sha256::Sha256() : state_(new State) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

bool Sha256::begin() {
  if (!state_ || !state_->algorithm) return false;
  state_->hash.reset();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(state_->algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0))) return false;
  state_->hash = UniqueHash(hash);
  return true;
}

bool Sha256::update(const char* bytes, std::size_t count) {
  if (!state_ || !state_->hash) return false;
  while (count > 0) {
    const ULONG piece = transfer_piece(count);
    // The input parameter is not const only by the age of the API; CNG does not write to it.
    auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes));
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash.get(), input, piece, 0))) {
      state_->hash.reset();
      return false;
    }
    bytes += piece;
    count -= piece;
  }
  return true;
}

std::optional<Sha256Digest> Sha256::finish() {
  if (!state_ || !state_->hash) return std::nullopt;
  Sha256Digest digest{};
  const bool done =
      BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
  state_->hash.reset();
  if (!done) return std::nullopt;
  return digest;
}

}  // namespace zds
