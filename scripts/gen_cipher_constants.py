#!/usr/bin/env python3
"""Prints src/containers/cipher_constants.h: the constant data of the container
value scrambling (substitution table, initial block, default key block, library
passphrase).

The values were made once by this script and are committed; they must never
change, because every component that scrambles or unscrambles container values
must share them (a text scrambled with one set unscrambles only with the same
set). Rerunning the script prints the same file: the generator is seeded.

    python3 scripts/gen_cipher_constants.py > src/containers/cipher_constants.h
"""
import random

SEED = "velmor container scrambling constants, 2026-12-12"
rng = random.Random(SEED)

# The cipher's only non-linear element: a permutation of the 256 byte values.
table = list(range(256))
rng.shuffle(table)
# Chaining value of the first block, both directions.
initial = [rng.randrange(256) for _ in range(8)]
# Starting value of key derivation. Copied up to its first zero byte, so no
# byte may be zero or the rest of the block would be lost.
default_key = [rng.randrange(1, 256) for _ in range(23)]
# The name every operation of the library gives to key derivation:
# lowercase letters, digits and hyphens, neither first nor last a hyphen.
alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-"
while True:
    passphrase = "".join(rng.choice(alphabet) for _ in range(24))
    if passphrase[0] != "-" and passphrase[-1] != "-" and "--" not in passphrase:
        break

assert sorted(table) == list(range(256))
assert len(default_key) == 23 and 0 not in default_key


def rows(values, per_row=16):
    lines = []
    for i in range(0, len(values), per_row):
        lines.append("    " + ", ".join("0x%02X" % v for v in values[i:i + per_row]) + ",")
    return "\n".join(lines)


print(f"""// Constant data of the container value scrambling. Generated once by
// scripts/gen_cipher_constants.py (seeded: rerunning it prints this file again)
// and committed. Never change these values: texts scrambled with one set
// unscramble only with the same set, so every component that scrambles or
// unscrambles container values shares them.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::containers {{

// A permutation of the 256 byte values: the cipher's only non-linear element.
inline constexpr std::array<std::uint8_t, 256> kSubstitutionTable = {{
{rows(table)}
}};

// The chaining value of the first block, in both directions.
inline constexpr std::array<std::uint8_t, 8> kInitialBlock = {{
{rows(initial)}
}};

// The starting value of key derivation (no zero byte: it is copied up to the first one).
inline constexpr std::array<std::uint8_t, 23> kDefaultKeyBlock = {{
{rows(default_key)}
}};

// The name that every scrambling operation of the library gives to key derivation.
inline constexpr char kLibraryPassphrase[] = "{passphrase}";

}}  // namespace velmor::containers""")
