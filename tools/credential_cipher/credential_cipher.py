#!/usr/bin/env python3
"""A second, separately written implementation of the credential scrambling of "PRESET.DAT".

Remembered credentials in existing settings files depend on every convention of the block
transformation, so the C++ code is checked against this one. It is written from FIPS 46 and the
stored conventions, not from the C++ code, in a different style (integers and bit masks instead of
bit arrays):

- bit n of a table (counting from 1) is bit (n-1) mod 8 of byte (n-1) div 8, least significant
  bit first, for the key, the input and the output block; the S-box outputs are read with their
  least significant bit first as well;
- after the 16th round the halves are not exchanged;
- key "KoRuBmW" and a zero byte; a second schedule whose round keys are all zero;
- storing: forward with the key, inverse with the zero schedule, forward with the key.

Usage:
  credential_cipher.py self-test           textbook DES known answers (the tables are right)
  credential_cipher.py store HEX...        for each value (hex of its bytes, at most 48 bytes),
                                           the 48 transformed bytes in hex, one line each
"""

import sys

IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
      57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
# The final permutation is the inverse of IP; derived, not typed.
FP = [0] * 64
for _position, _source in enumerate(IP):
    FP[_source - 1] = _position + 1
E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
     16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3,
       60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37,
       29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
       41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
SBOX = [
    [[14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7],
     [0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8],
     [4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0],
     [15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13]],
    [[15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10],
     [3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5],
     [0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15],
     [13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9]],
    [[10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8],
     [13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1],
     [13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7],
     [1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12]],
    [[7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15],
     [13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9],
     [10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4],
     [3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14]],
    [[2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9],
     [14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6],
     [4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14],
     [11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3]],
    [[12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11],
     [10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8],
     [9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6],
     [4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13]],
    [[4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1],
     [13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6],
     [1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2],
     [6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12]],
    [[13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7],
     [1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2],
     [7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8],
     [2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11]],
]


class Variant:
    """Where bit n of a table lives, and the shape of the last round."""

    def __init__(self, lsb_first, swap_at_end):
        self.lsb_first = lsb_first
        self.swap_at_end = swap_at_end

    # A block of bits is kept as an integer whose bit (n-1) is table bit n.
    def unpack(self, data):
        value = 0
        for n in range(8 * len(data)):
            byte = data[n // 8]
            bit = (byte >> (n % 8)) & 1 if self.lsb_first else (byte >> (7 - n % 8)) & 1
            value |= bit << n
        return value

    def pack(self, value, size):
        out = bytearray(size)
        for n in range(8 * size):
            if (value >> n) & 1:
                out[n // 8] |= (1 << (n % 8)) if self.lsb_first else (1 << (7 - n % 8))
        return bytes(out)

    def sbox_bits(self, number):
        # Table bits 1..4 of an S-box's output.
        if self.lsb_first:
            return [(number >> k) & 1 for k in range(4)]
        return [(number >> (3 - k)) & 1 for k in range(4)]


def permute(value, table):
    out = 0
    for position, source in enumerate(table):
        out |= ((value >> (source - 1)) & 1) << position
    return out


def rotate28(value, count):
    mask = (1 << 28) - 1
    # Table bit 1 is the integer's bit 0: a left rotation of the table moves bits towards bit 0.
    return ((value >> count) | (value << (28 - count))) & mask


def schedule(variant, key):
    cd = permute(variant.unpack(key), PC1)
    c, d = cd & ((1 << 28) - 1), cd >> 28
    keys = []
    for shift in SHIFTS:
        c, d = rotate28(c, shift), rotate28(d, shift)
        keys.append(permute(c | (d << 28), PC2))
    return keys


def f(variant, half, round_key):
    x = permute(half, E) ^ round_key
    out = 0
    for box in range(8):
        six = (x >> (6 * box)) & 0x3F
        b = [(six >> k) & 1 for k in range(6)]  # table bits 1..6 of this box's input
        row = b[0] * 2 + b[5]
        column = b[1] * 8 + b[2] * 4 + b[3] * 2 + b[4]
        for k, bit in enumerate(variant.sbox_bits(SBOX[box][row][column])):
            out |= bit << (4 * box + k)
    return permute(out, P)


def one_pass(variant, block, keys, forward):
    value = permute(variant.unpack(block), IP)
    left, right = value & 0xFFFFFFFF, value >> 32
    for n in range(16):
        if forward:
            left, right = right, left ^ f(variant, right, keys[n])
        else:
            left, right = right ^ f(variant, left, keys[15 - n]), left
    joined = (left << 32 | right) if variant.swap_at_end else (right << 32 | left)
    return variant.pack(permute(joined, FP), 8)


TEXTBOOK = Variant(lsb_first=False, swap_at_end=True)
STORED = Variant(lsb_first=True, swap_at_end=False)
CREDENTIAL_KEYS = schedule(STORED, b"KoRuBmW\0")
ZERO_KEYS = [0] * 16


def store_block(block):
    block = one_pass(STORED, block, CREDENTIAL_KEYS, True)
    block = one_pass(STORED, block, ZERO_KEYS, False)
    return one_pass(STORED, block, CREDENTIAL_KEYS, True)


def read_block(block):
    block = one_pass(STORED, block, CREDENTIAL_KEYS, False)
    block = one_pass(STORED, block, ZERO_KEYS, True)
    return one_pass(STORED, block, CREDENTIAL_KEYS, False)


def store(value):
    padded = value[:48].ljust(48, b"\0")
    return b"".join(store_block(padded[i:i + 8]) for i in range(0, 48, 8))


KNOWN_ANSWERS = [  # textbook DES: key, plain, cipher
    ("133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"),
    ("0E329232EA6D0D73", "8787878787878787", "0000000000000000"),
    ("0101010101010101", "95F8A5E5DD31D900", "8000000000000000"),
]


def self_test():
    for key, plain, cipher in KNOWN_ANSWERS:
        got = one_pass(TEXTBOOK, bytes.fromhex(plain), schedule(TEXTBOOK, bytes.fromhex(key)), True)
        if got.hex().upper() != cipher:
            print("textbook DES of %s under %s gave %s, not %s" % (plain, key, got.hex().upper(), cipher))
            return 1
    for sample in (b"13912345678", bytes(range(1, 49))):
        stored = store(sample)
        back = b"".join(read_block(stored[i:i + 8]) for i in range(0, 48, 8))
        if back.rstrip(b"\0") != sample:
            print("the stored form of %r does not read back" % sample)
            return 1
    print("ok")
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "self-test":
        return self_test()
    if len(argv) >= 2 and argv[1] == "store":
        for text in argv[2:]:
            print(store(bytes.fromhex(text)).hex().upper())
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
