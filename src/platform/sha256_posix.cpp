#include <openssl/evp.h>

#include <utility>

#include "platform/sha256.h"

namespace zds {

// The algorithm is fetched once per object: OpenSSL 3 would otherwise look it up again on every
// begin(), once per file hashed.
struct Sha256::State {
  EVP_MD* algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool open = false;  // begin() succeeded and finish() has not run yet

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(algorithm);
  }
};

void Sha256::StateDeleter::operator()(State* state) const { delete state; }

Sha256::Sha256() : state_(new State) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

bool Sha256::begin() {
  if (!state_) return false;  // moved from
  state_->open = state_->algorithm != nullptr && state_->context != nullptr &&
                 EVP_DigestInit_ex(state_->context, state_->algorithm, nullptr) == 1;
  return state_->open;
}

bool Sha256::update(const char* bytes, std::size_t count) {
  if (!state_ || !state_->open) return false;
  state_->open = EVP_DigestUpdate(state_->context, bytes, count) == 1;
  return state_->open;
}

std::optional<Sha256Digest> Sha256::finish() {
  if (!state_ || !state_->open) return std::nullopt;
  state_->open = false;
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace zds
