// The reference of the benchmark's targets: one page-aligned 64 KiB buffer,
// plain read()s into it, libcrypto's EVP SHA-1; it prints the digest as
// sha1sum does. bench/run times it beside tovik.

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <stdio.h>

int main(int argc, char **argv) {
  static unsigned char block[65536] __attribute__((aligned(4096)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
  ssize_t count;
  if (fd < 0 || context == NULL || EVP_DigestInit_ex(context, EVP_sha1(), NULL) != 1) return 2;
  while ((count = read(fd, block, sizeof block)) > 0) {
    if (EVP_DigestUpdate(context, block, (size_t)count) != 1) return 2;
  }
  if (count < 0 || EVP_DigestFinal_ex(context, digest, &length) != 1) return 2;
  for (unsigned int i = 0; i < length; i++) printf("%02x", digest[i]);
  printf("  %s\n", argv[1]);
  return 0;
}
