// Preloaded into the tool by the fault tests: every read() and write() of
// more than one byte moves only the first half of what it was asked for, for
// real, as a pipe, a terminal or a disk near its limit may do. Whoever calls
// them has to come back for the rest.

#include <sys/types.h>

#include <cstddef>
#include <dlfcn.h>

namespace {

std::size_t half_of(std::size_t count) { return count > 1 ? count / 2 : count; }

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));  // NOLINT: dlsym's untyped result
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
  static auto* const real_read = next_definition<ssize_t(int, void*, std::size_t)>("read");
  return real_read(fd, buffer, half_of(count));
}

extern "C" ssize_t write(int fd, const void* buffer, std::size_t count) {
  static auto* const real_write = next_definition<ssize_t(int, const void*, std::size_t)>("write");
  return real_write(fd, buffer, half_of(count));
}
