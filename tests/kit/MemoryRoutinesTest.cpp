// The Kit's memory routines as the host image exports them: every length from 0 to 160
// and a page, every alignment of source and destination, overlap both ways, with guard
// bytes around each destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Library/BaseMemoryLib.h"
#include "sim/Image.h"

namespace {

using MemCopy = void* (*)(void*, const void*, std::size_t);
using MemFill = void* (*)(void*, int, std::size_t);
using MemCompare = int (*)(const void*, const void*, std::size_t);

// The image must stay the first member: members are initialized in the order of declaration, and
// each pointer below is looked up in it.
struct Routines {
  sim::Image image;
  decltype(&CopyMem) copyMem = image.Symbol<decltype(&CopyMem)>("CopyMem");
  decltype(&SetMem) setMem = image.Symbol<decltype(&SetMem)>("SetMem");
  decltype(&ZeroMem) zeroMem = image.Symbol<decltype(&ZeroMem)>("ZeroMem");
  decltype(&CompareMem) compareMem = image.Symbol<decltype(&CompareMem)>("CompareMem");
  // These four share their names with the C library's functions. In the tests, kit.memcpy is the
  // routine under test and std::memcpy the host's own, which serves as the reference.
  MemCopy memcpy = image.Symbol<MemCopy>("memcpy");
  MemCopy memmove = image.Symbol<MemCopy>("memmove");
  MemFill memset = image.Symbol<MemFill>("memset");
  MemCompare memcmp = image.Symbol<MemCompare>("memcmp");
};

// Built at the first call and shared by the tests after that, so the image is loaded once.
Routines& Kit() {
  static Routines routines;
  return routines;
}

std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  // Up to 64 bytes the short copy; past it every remainder the word loops leave.
  for (std::size_t length = 0; length <= 160; length++) {
    lengths.push_back(length);
  }
  // The longest length, from which kRoom below is sized.
  lengths.push_back(4096);
  return lengths;
}

// A multiple of 16, so that kGuard + to is misaligned by exactly "to" bytes.
constexpr std::size_t kGuard = 16;
// This comes to 4224 bytes. A page at the largest offset ends at 16 + 7 + 4096 = 4119, which
// leaves 105 bytes behind it to check.
constexpr std::size_t kRoom = 4096 + 2 * kGuard + 96;

// The factor 7 is odd, so 256 neighbouring bytes all differ and a copy shifted by a few bytes
// cannot pass. Index 0 gives 0x81, index 1 gives 0x88, and index 19 wraps to 0x06.
std::uint8_t Pattern(std::size_t index) {
  return static_cast<std::uint8_t>(index * 7 + 0x81);
}

// A buffer of distinct bytes, 16-byte aligned so that offsets give exact alignments.
struct Buffer {
  alignas(16) std::uint8_t bytes[kRoom];
  // With a nonzero salt every byte differs from the unsalted buffer's byte at the same index, so a
  // copy that does nothing is noticed at equal offsets.
  explicit Buffer(std::uint8_t salt = 0) {
    for (std::size_t i = 0; i < kRoom; i++) {
      bytes[i] = static_cast<std::uint8_t>(Pattern(i) ^ salt);
    }
  }
};

TEST(MemoryRoutines, CopiesEveryLengthAtEveryAlignmentAndTouchesNothingElse) {
  Routines& kit = Kit();
  const Buffer source(0x3C);
  for (const std::size_t length : Lengths()) {
    for (std::size_t from = 0; from < 8; from++) {
      for (std::size_t to = 0; to < 8; to++) {
        for (int routine = 0; routine < 3; routine++) {
          // A new target for each call, so that bytes from an earlier copy cannot satisfy the
          // checks.
          Buffer target;
          const Buffer before = target;
          std::uint8_t* at = target.bytes + kGuard + to;
          const std::uint8_t* src = source.bytes + kGuard + from;
          void* result = routine == 0   ? kit.copyMem(at, src, length)
                         : routine == 1 ? kit.memcpy(at, src, length)
                                        : kit.memmove(at, src, length);
          ASSERT_EQ(result, at);
          ASSERT_EQ(std::memcmp(at, src, length), 0)
              << "routine " << routine << " length " << length << " from +" << from << " to +"
              << to;
          ASSERT_EQ(std::memcmp(target.bytes, before.bytes, kGuard + to), 0);
          // For length 5 at offset 3, bytes 0 to 18 and 24 to the end must be unchanged.
          const std::size_t end = kGuard + to + length;
          ASSERT_EQ(std::memcmp(target.bytes + end, before.bytes + end, kRoom - end), 0)
              << "routine " << routine << " length " << length << " wrote past the end";
        }
      }
    }
  }
}

// Only CopyMem and memmove run here, since C leaves memcpy undefined for overlapping ranges.
TEST(MemoryRoutines, OverlappingCopiesKeepTheSourceIntactBothWays) {
  Routines& kit = Kit();
  // Shifts under a word, across a word, across a four-word group, and by half the length.
  const long shifts[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33};
  for (const std::size_t length : Lengths()) {
    for (std::size_t from = 0; from < 8; from++) {
      std::vector<long> all;
      for (long shift : shifts) {
        all.push_back(shift);
        all.push_back(-shift);
      }
      // The added 1 keeps the shift from being 0 for lengths 0 and 1; length 160 gives 81 either
      // way.
      all.push_back(static_cast<long>(length / 2) + 1);
      all.push_back(-static_cast<long>(length / 2) - 1);
      for (const long shift : all) {
        for (int routine = 0; routine < 2; routine++) {
          Buffer actual, expected;
          // The extra 40 bytes leave room for the negative shifts: the largest fixed one, -33,
          // still lands at byte 23.
          std::uint8_t* src = actual.bytes + kGuard + 40 + from;
          // Skips shifts that would leave the buffer at either end. A page still takes all the
          // fixed shifts, ending at most at 63 + 33 + 4096 = 4192, but not the one by half its
          // length.
          if (src + shift < actual.bytes ||
              src + std::max(shift, 0L) + length > actual.bytes + kRoom) {
            continue;
          }
          std::memmove(expected.bytes + (src - actual.bytes) + shift,
                       expected.bytes + (src - actual.bytes), length);
          routine == 0 ? kit.copyMem(src + shift, src, length)
                       : kit.memmove(src + shift, src, length);
          // One comparison of the whole buffer covers the destination, what remains of the source
          // and the guard bytes.
          ASSERT_EQ(std::memcmp(actual.bytes, expected.bytes, kRoom), 0)
              << "routine " << routine << " length " << length << " from +" << from << " shift "
              << shift;
        }
      }
    }
  }
}

TEST(MemoryRoutines, FillsEveryLengthAtEveryAlignment) {
  Routines& kit = Kit();
  for (const std::size_t length : Lengths()) {
    for (std::size_t to = 0; to < 8; to++) {
      for (int routine = 0; routine < 4; routine++) {
        Buffer target;
        const Buffer before = target;
        std::uint8_t* at = target.bytes + kGuard + to;
        // memset takes an int and stores its low byte.
        const std::uint8_t value = routine == 0 ? 0xA5 : routine == 1 ? 0x00 : 0xFF;
        void* result = routine == 0   ? kit.setMem(at, length, 0xA5)
                       : routine == 1 ? kit.zeroMem(at, length)
                       : routine == 2 ? kit.setMem(at, length, 0xFF)
                                      : kit.memset(at, 0x1FF, length);
        ASSERT_EQ(result, at);
        for (std::size_t i = 0; i < length; i++) {
          ASSERT_EQ(at[i], value) << "routine " << routine << " length " << length << " to +" << to
                                  << " byte " << i;
        }
        ASSERT_EQ(std::memcmp(target.bytes, before.bytes, kGuard + to), 0);
        const std::size_t end = kGuard + to + length;
        ASSERT_EQ(std::memcmp(target.bytes + end, before.bytes + end, kRoom - end), 0);
      }
    }
  }
}

// The result is the difference of the first unequal pair, bytes read as unsigned; equal
// ranges compare 0 however they are aligned.
TEST(MemoryRoutines, ComparesAnswerTheFirstDifferenceAtEveryAlignment) {
  Routines& kit = Kit();
  const Buffer left;
  for (const std::size_t length : Lengths()) {
    for (std::size_t a = 0; a < 8; a++) {
      for (std::size_t b = 0; b < 8; b++) {
        Buffer right;
        const std::uint8_t* l = left.bytes + kGuard + a;
        std::uint8_t* r = right.bytes + kGuard + b;
        // Where a and b differ, the bytes around the two ranges differ too, so a compare that
        // looks outside its length would not answer 0.
        std::memcpy(r, l, length);
        ASSERT_EQ(kit.compareMem(l, r, length), 0) << length << " +" << a << " +" << b;
        ASSERT_EQ(kit.memcmp(l, r, length), 0);
        if (length == 0) {
          continue;
        }
        // A first difference at each place a word boundary can put it, then a later one.
        for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
          // Copying again removes the differences made for the previous position.
          std::memcpy(r, l, length);
          // Flipping the top bit makes a signed reading give the wrong sign: 0x81 against 0x01 is
          // 128 unsigned but -128 signed.
          r[at] = static_cast<std::uint8_t>(l[at] ^ 0x80);
          // The second difference catches a compare that answers from the last unequal pair. When
          // "at" is already the last byte there is no room for one.
          if (at + 1 < length) {
            r[length - 1] = static_cast<std::uint8_t>(l[length - 1] + 1);
          }
          const INTN expected = static_cast<INTN>(l[at]) - static_cast<INTN>(r[at]);
          ASSERT_EQ(kit.compareMem(l, r, length), expected)
              << length << " +" << a << " +" << b << " at " << at;
          // C promises only the sign of memcmp, so its exact value is not compared.
          ASSERT_EQ(kit.memcmp(l, r, length) > 0, expected > 0);
          ASSERT_EQ(kit.compareMem(r, l, length), -expected);
        }
      }
    }
  }
}

} // namespace
