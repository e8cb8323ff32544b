// SHA-256 from the platform's own well-kept implementation: OpenSSL libcrypto on Linux, CNG on
// Windows. Both use the CPU's SHA instructions where it has them, which a hand-written digest
// would not, and the duplicate finder hashes every byte of every candidate file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zds {

inline constexpr std::size_t SHA256_BYTES = 32;
using Sha256Digest = std::array<std::uint8_t, SHA256_BYTES>;

// An incremental SHA-256: begin, any number of updates, finish; then begin again for the next
// input. One object is reused for many inputs so that the library's set-up is paid once.
// Move-only; a failure of the library is returned as false or an empty digest.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  // Starts a new input, dropping any unfinished one.
  bool begin();

  // Feeds bytes of the current input.
  bool update(const char* bytes, std::size_t count);

  // The digest of everything fed since begin(); the input is then finished.
  std::optional<Sha256Digest> finish();

 private:
  struct State;
  struct StateDeleter {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, StateDeleter> state_;
};

// The digest of one whole input.
inline std::optional<Sha256Digest> sha256_of(std::string_view bytes) {
  Sha256 hasher;
  if (!hasher.begin() || !hasher.update(bytes.data(), bytes.size())) return std::nullopt;
  return hasher.finish();
}

}  // namespace zds
