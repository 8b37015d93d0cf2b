// Runs a command as on a kernel or in a sandbox without cachestat(2):
//
//   tovik_without_cachestat ENOSYS|EPERM -- COMMAND [ARGUMENT...]
//
// installs a seccomp filter that makes every cachestat call fail with that
// error (ENOSYS: a kernel before Linux 6.5; EPERM: a sandbox that refuses
// calls it does not know), then executes COMMAND in its place. The filter
// passes to every process that COMMAND starts and cannot be taken off.
// Exit status 125 when the filter cannot be installed, 126 or 127 when
// COMMAND cannot be executed, else COMMAND's own.

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <string_view>

namespace {

// cachestat(2) is 451 on every architecture that numbers its calls from the
// kernel's common table: i386, amd64 and arm64 among them. x32 programs run
// under the amd64 architecture, with their numbers' x32 bit set.
constexpr std::uint32_t CACHESTAT = 451;
constexpr std::uint32_t X32_BIT = 0x40000000;

/// Says `text` on standard error; returns `status`. A diagnostic that
/// cannot be written has nowhere else to go: the status says it all the same.
int failed(int status, const std::string& text) {
  (void)std::fprintf(stderr, "%s\n", text.c_str());
  return status;
}

int usage(const char* program) {
  return failed(125, "Usage: " + std::string(program) + " ENOSYS|EPERM -- COMMAND [ARGUMENT...]");
}

/// The filter: cachestat fails with `error` for the architectures whose
/// number for it is known; every other call goes through. A call made under
/// any other architecture kills the process, as its numbers mean other calls.
bool refuse_cachestat(int error) {
  constexpr auto ARCH = static_cast<std::uint32_t>(offsetof(seccomp_data, arch));
  constexpr auto NR = static_cast<std::uint32_t>(offsetof(seccomp_data, nr));
  const auto refusal = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARCH),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_AARCH64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, NR),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CACHESTAT, 2, 0),
      // On i386 and arm64 no call has the x32 bit: the kernel would refuse it anyway.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CACHESTAT | X32_BIT, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, refusal),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // Without privileges a filter may only be installed by a process that
  // gives up gaining any (no set-user-ID programs after it).
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string_view(argv[2]) != "--") {
    return usage(argv[0]);
  }
  const std::string_view name = argv[1];
  const int error = name == "ENOSYS" ? ENOSYS : name == "EPERM" ? EPERM : 0;
  if (error == 0) {
    return usage(argv[0]);
  }
  if (!refuse_cachestat(error)) {
    return failed(125, std::string(argv[0]) + ": cannot install the seccomp filter: " + std::strerror(errno));
  }
  ::execvp(argv[3], argv + 3);
  const int failure = errno;
  return failed(failure == ENOENT ? 127 : 126,
                std::string(argv[0]) + ": cannot execute " + argv[3] + ": " + std::strerror(failure));
}
