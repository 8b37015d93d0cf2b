// The probes of a check's fixed cost but the first (probe_exit.c): what a
// check does, piece by piece, each piece as tovik does it, the pieces chosen
// by the PROBE_* definitions that CMakeLists.txt builds each probe with.
// Every call is checked; a failure exits with status 2.

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(PROBE_LINK_LIBCRYPTO) || defined(PROBE_OPENSSL_INIT)
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif
#if defined(PROBE_LINK_NETTLE) || defined(PROBE_NETTLE)
#include <nettle/sha1.h>
#endif

namespace {

// Unused by the probes that make no call that can fail.
[[noreturn, maybe_unused]] void fail(const char* what) {
  std::perror(what);
  std::_Exit(2);
}

#ifdef PROBE_OPENS
alignas(4096) unsigned char block[65536];

int open_package(const char* path) {
  struct stat status {};
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || ::fstat(fd, &status) != 0) fail("open");
  return fd;
}

void read_exactly(int fd, std::size_t count) {
  if (::read(fd, block, count) != static_cast<ssize_t>(count)) fail("read");
}

void close_package(int fd) {
  if (::close(fd) != 0) fail("close");
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A std::string keeps libstdc++ linked, as in every C++ program.
  const std::string package = argc > 1 ? argv[1] : "";
#ifdef PROBE_LINK_LIBCRYPTO
  if (argc > 1000) return EVP_sha1() == nullptr ? 1 : 0;
#endif
#ifdef PROBE_LINK_NETTLE
  if (argc > 1000) nettle_sha1_init(nullptr);
#endif
#ifdef PROBE_LOCALE
  static_cast<void>(std::setlocale(LC_CTYPE, ""));
#endif
#ifdef PROBE_ICONV
  iconv_t conversion = ::iconv_open(::nl_langinfo(CODESET), "UTF-8");
  if (conversion == reinterpret_cast<iconv_t>(-1)) fail("iconv_open");  // NOLINT: iconv's own error value
  char content_id[] = "UP0001-TOVK00001_00-SAMPLEPS3PACKAGE";
  char encoded[4 * sizeof content_id];
  char* in = content_id;
  char* out = encoded;
  std::size_t in_left = sizeof content_id - 1;
  std::size_t out_left = sizeof encoded;
  if (::iconv(conversion, &in, &in_left, &out, &out_left) != 0) fail("iconv");
  ::iconv_close(conversion);
#endif
#ifdef PROBE_OPENSSL_INIT
  if (OPENSSL_init_crypto(PROBE_OPENSSL_INIT, nullptr) != 1) fail("OPENSSL_init_crypto");
#endif
#ifdef PROBE_EVP
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) fail("EVP_DigestInit_ex");
#endif
#ifdef PROBE_NETTLE
  sha1_ctx context;
  nettle_sha1_init(&context);
#endif
#ifdef PROBE_OPENS
  int fd = open_package(package.c_str());
  read_exactly(fd, 232);
  close_package(fd);
  fd = open_package(package.c_str());
  if (::lseek(fd, -32, SEEK_END) < 0) fail("lseek");
  read_exactly(fd, 32);
  close_package(fd);
  struct stat status {};
  if (::stat(package.c_str(), &status) != 0) fail("stat");
  fd = open_package(package.c_str());
  ssize_t count = 0;
  while ((count = ::read(fd, block, sizeof block)) > 0) {
#ifdef PROBE_EVP
    if (EVP_DigestUpdate(context, block, static_cast<std::size_t>(count)) != 1) fail("EVP_DigestUpdate");
#endif
#ifdef PROBE_NETTLE
    nettle_sha1_update(&context, static_cast<std::size_t>(count), block);
#endif
  }
  if (count < 0) fail("read");
  close_package(fd);
#endif
  unsigned char digest[20] = {};
#ifdef PROBE_EVP
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1 || length != sizeof digest)
    fail("EVP_DigestFinal_ex");
  EVP_MD_CTX_free(context);
#endif
#ifdef PROBE_NETTLE
  nettle_sha1_digest(&context, sizeof digest, digest);
#endif
  for (const unsigned char byte : digest) std::printf("%02X", byte);
  std::printf("\n");
  return 0;
}
