# What a user would write by hand: hashlib fed 65536-byte reads.
import hashlib, sys
digest = hashlib.sha1()
with open(sys.argv[1], "rb") as package:
    while block := package.read(65536):
        digest.update(block)
print(digest.hexdigest())
