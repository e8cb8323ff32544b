#include <cstdint>
#include <new>
#include <utility>

#include "platform/raw_volume.h"
#include "platform/win32.h"
// After windows.h, which it needs.
#include <winioctl.h>

namespace zds {
namespace {

// A volume device answers IOCTL_DISK_GET_LENGTH_INFO; a plain file (or a device whose driver
// does not) may still answer GetFileSizeEx. Without either, the caller falls back to the size
// the boot sector states.
std::optional<std::uint64_t> query_size(HANDLE handle) {
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr) &&
      returned >= sizeof length && length.Length.QuadPart > 0) {
    return static_cast<std::uint64_t>(length.Length.QuadPart);
  }
  LARGE_INTEGER file_size{};
  if (::GetFileSizeEx(handle, &file_size) && file_size.QuadPart > 0) {
    return static_cast<std::uint64_t>(file_size.QuadPart);
  }
  return std::nullopt;
}

}  // namespace

ReadBuffer::ReadBuffer(std::size_t capacity) {
  if (capacity == 0) return;
  void* memory = ::VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_.reset(static_cast<std::uint8_t*>(memory));
  capacity_ = capacity;
}

void ReadBuffer::Release::operator()(std::uint8_t* memory) const { ::VirtualFree(memory, 0, MEM_RELEASE); }

Result<RawVolume, OsError> RawVolume::open(const NativeString& path) {
  // Read only, sharing everything: the volume is in use by the system while we read it.
  FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return Failure{last_os_error()};
  const std::optional<std::uint64_t> size = query_size(file.get());
  return RawVolume(std::move(file), size);
}

std::optional<VolumeReadError> RawVolume::read_exact(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  const HANDLE handle = file_.get();
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return VolumeReadError{true, {}};
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) return VolumeReadError{false, last_os_error()};
  std::size_t done = 0;
  while (done < length) {
    DWORD got = 0;
    if (!::ReadFile(handle, out + done, transfer_piece(length - done), &got, nullptr)) {
      return VolumeReadError{false, last_os_error()};
    }
    if (got == 0) return VolumeReadError{true, {}};
    done += got;
  }
  return std::nullopt;
}

}  // namespace zds
