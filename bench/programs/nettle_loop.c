// The ceiling for tovik's design: the loop of c_loop.c with Nettle's SHA-1,
// which tovik uses.

#include <fcntl.h>
#include <unistd.h>

#include <nettle/sha1.h>

#include <stdio.h>

int main(int argc, char **argv) {
  static unsigned char block[65536] __attribute__((aligned(4096)));
  unsigned char digest[SHA1_DIGEST_SIZE];
  struct sha1_ctx context;
  int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
  ssize_t count;
  if (fd < 0) return 2;
  sha1_init(&context);
  while ((count = read(fd, block, sizeof block)) > 0) sha1_update(&context, (size_t)count, block);
  if (count < 0) return 2;
  sha1_digest(&context, sizeof digest, digest);
  for (unsigned int i = 0; i < sizeof digest; i++) printf("%02x", digest[i]);
  printf("  %s\n", argv[1]);
  return 0;
}
