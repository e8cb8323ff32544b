#include "insights/snapshot.h"

namespace zds {

Result<Snapshot, std::string> load_snapshot(const std::string&) {
  return Failure{std::string("loading snapshots is not built yet")};
}

}  // namespace zds
