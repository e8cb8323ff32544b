/*
 * Closes a descriptor that OwnedHandle has already checked against -1.
 */
#include <unistd.h>

#include "platform/file_handle.h"

namespace zds {

void FileTraits::close(Native native) { ::close(native); }

}  // namespace zds
