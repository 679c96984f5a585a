#!/usr/bin/env python3
"""Writes the fixed containers of tst_ContainerVectors into vectors/: one of each format,
laid out byte by byte from the container formats, the ciphertext made by `openssl enc
-aes-256-ctr` with the keys the emulated device derives from the fixed key material below
(the test loads the same material into its device). Nothing here runs the container engine.

The emulated device's streams are AES-256-CTR from byte 0 of the stream:
- random key: key = HMAC-SHA256(key array, "quorlin random key" | token bytes | "k"),
  counter block = the first 16 bytes of the same HMAC ending in "n" (the token bytes as the
  device sent them: the token's value little-endian);
- synchro key: the same with the 256-byte start value as the secret, "quorlin synchro key"
  and the algorithm number as one byte;
- corporate key: key = the stored 32-byte value, counter block = its SHA-256's first 16 bytes.
"""
import hashlib
import hmac
import os
import struct
import subprocess
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors")

# The key material of the test's device (tst_ContainerVectors.cpp has the same).
KEY_ARRAY = bytes((i * 131 + 7) & 0xFF for i in range(32768))
TOKEN = 0x1A2B3C4D
START_VALUE = bytes((i * 29 + 11) & 0xFF for i in range(256))
ALGORITHM = 1
GROUP_IDENTIFIER = bytes(0x40 + i for i in range(28))
CORPORATE_VALUE = bytes(0xA0 + i for i in range(32))
# Two blocks of 4096 on a firmware up to version 146, one part from 147 on.
PLAINTEXT = bytes((i * 7 + 3) & 0xFF for i in range(5000))


def derive(secret, label, context):
    key = hmac.new(secret, label + context + b"k", hashlib.sha256).digest()
    counter = hmac.new(secret, label + context + b"n", hashlib.sha256).digest()[:16]
    return key, counter


def aes_256_ctr(key, counter, data):
    return subprocess.run(["openssl", "enc", "-aes-256-ctr", "-K", key.hex(), "-iv", counter.hex()],
                          input=data, stdout=subprocess.PIPE, check=True).stdout


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(HERE, exist_ok=True)

    # "qrls", the key token and the plaintext's check value big-endian, the ciphertext.
    # The check value is the CRC-32 register without its final inversion.
    check = zlib.crc32(PLAINTEXT) ^ 0xFFFFFFFF
    key, counter = derive(KEY_ARRAY, b"quorlin random key", struct.pack("<I", TOKEN))
    write("random-key", b"qrls" + struct.pack(">II", TOKEN, check) + aes_256_ctr(key, counter, PLAINTEXT))
    # An empty plaintext: the header alone, check value 0xFFFFFFFF.
    write("random-key-empty", b"qrls" + struct.pack(">II", TOKEN, 0xFFFFFFFF))

    key, counter = derive(START_VALUE, b"quorlin synchro key", bytes([ALGORITHM]))
    write("synchro-key", aes_256_ctr(key, counter, PLAINTEXT))

    # "qrls" and a zero byte, the group identifier, the key identifier (SHA-224 of the value,
    # as the corporate key manager makes it), the ciphertext.
    counter = hashlib.sha256(CORPORATE_VALUE).digest()[:16]
    write("corporate-key", b"qrls\0" + GROUP_IDENTIFIER + hashlib.sha224(CORPORATE_VALUE).digest()
          + aes_256_ctr(CORPORATE_VALUE, counter, PLAINTEXT))


if __name__ == "__main__":
    main()
