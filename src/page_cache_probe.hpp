#pragma once

#include <cstdint>
#include <optional>

#include "input_file.hpp"

namespace tovik {

/// Looks whether pages of a package file open for reading are in the page
/// cache, for the read-ahead, without waiting for the device and without
/// moving anything the file's reads see. It asks cachestat(2) (Linux 6.5 and
/// later). Where that fails (an older kernel, a sandbox that refuses the
/// call, another user's file), it asks from then on without it: a page
/// inside the kernel's own read-ahead of the next read, as the device's
/// read_ahead_kb in sysfs sets it, is on its way; past it, a one-byte
/// preadv2(RWF_NOWAIT) says whether the page is there, and starts reading
/// it when it is not.
class PageCacheProbe {
 public:
  /// A probe of `file`, which outlives it.
  explicit PageCacheProbe(const InputFile& file) : file_(file) {}

  /// Whether the page that holds byte `offset` is in the page cache, or on
  /// its way there; nothing when the kernel cannot tell: sysfs does not show
  /// the device's read-ahead, or preadv2 fails otherwise.
  std::optional<bool> is_cached(std::int64_t offset);

 private:
  [[nodiscard]] std::optional<bool> is_cached_without_cachestat(std::int64_t offset) const;

  const InputFile& file_;
  bool cachestat_failed_ = false;
  /// The kernel's read-ahead for the file, in bytes: once cachestat failed,
  /// and nothing where sysfs does not show it.
  std::optional<std::int64_t> kernel_read_ahead_;
};

}  // namespace tovik
