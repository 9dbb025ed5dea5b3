// The Kit printer: one table of format cases, then the buffer edge cases.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Library/PrintLib.h"

namespace {

// Space behind the stated size that belongs to the test, so an overrun is seen here instead of
// damaging other memory.
constexpr UINTN kGuardBytes = 16;
// Nonzero, so a byte nobody wrote cannot pass for the terminating NUL.
constexpr CHAR8 kFill = 0x5A;

// Prints into a buffer of Size bytes followed by guard bytes. Checks that the result is
// the length of the terminated text and that nothing behind the buffer was touched.
template <typename... ARGS>
std::string PrintIn(UINTN Size, const char* Format, ARGS... Arguments) {
  std::vector<CHAR8> Bytes(Size + kGuardBytes, kFill);
  const UINTN Length = AsciiSPrint(Bytes.data(), Size, Format, Arguments...);
  // Strictly less, because the NUL needs a place too: "abc" takes a size of 4. A size of 0 could
  // never pass, which is why that case calls AsciiSPrint directly.
  EXPECT_LT(Length, Size) << Format;
  // Holds only if the terminator stands exactly at the returned length and no NUL comes earlier in
  // the text.
  EXPECT_EQ(std::strlen(Bytes.data()), Length) << Format;
  // Starts at Size and not behind the text: what the printer leaves in the unused part of its own
  // buffer is not checked.
  for (UINTN Index = Size; Index < Bytes.size(); Index++) {
    EXPECT_EQ(Bytes[Index], kFill) << Format << ": byte " << Index << " past the buffer";
  }
  return std::string(Bytes.data(), Length);
}

// 512 bytes are more than any text in the table that is printed this way, so these cases are never
// cut; the cut cases give PrintIn a size of their own.
template <typename... ARGS>
std::string Print(const char* Format, ARGS... Arguments) {
  return PrintIn(512, Format, Arguments...);
}

constexpr EFI_GUID kGuid = {
    0x4E873773, 0x8391, 0x4E47, {0xB7, 0xF4, 0xCA, 0xFB, 0xDC, 0xC4, 0xB2, 0x04}};
// Small values in each field show the leading zeros. The last eight bytes are split two and six:
// 0001, then 020304050607.
constexpr EFI_GUID kSmallGuid = {0x1, 0x2, 0x3, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7}};

// Gives a plain number the type of a status. A bare 0x10 would pass through the variable arguments
// as an int, narrower than the value %r takes.
EFI_STATUS Status(EFI_STATUS Value) {
  return Value;
}

// Actual holds text that has already been printed, and What names the row when the comparison
// fails.
struct FORMAT_CASE {
  const char* What;
  std::string Actual;
  std::string Expected;
};

TEST(AsciiSPrint, FormatCases) {
  // Typed nulls, so each passes as the kind of pointer its conversion takes. The printer must put
  // a text in their place: "<null string>" for %a and %s, "<null guid>" for %g.
  const CHAR8* NoText = nullptr;
  const CHAR16* NoWide = nullptr;
  const EFI_GUID* NoGuid = nullptr;
  // Longer than the 256-byte buffer it is printed into, of which 255 characters remain.
  const std::string Long300(300, 'x');

  // Every row prints while the array is being built, so the checks inside PrintIn report before
  // the loop below and name the format, not the row. Some rules the rows fix: precision sets the
  // digits before width pads, so %8.4d of 7 is four spaces and 0007. %8X pads with zeros by itself
  // and %8x with spaces, but a precision makes %8.2X use spaces as well. Without an l, only the
  // low 32 bits count: 0x1FFFFFFFE through %d is FFFFFFFE, or -2.
  const FORMAT_CASE Cases[] = {
      // Text and the conversions that are not numbers.
      {"plain text", Print("boot ok"), "boot ok"},
      {"ascii string", Print("[%a]", "dmar"), "[dmar]"},
      {"ascii right-justified", Print("[%6a]", "dmar"), "[  dmar]"},
      {"ascii left-justified", Print("[%-6a]", "dmar"), "[dmar  ]"},
      {"ascii precision cuts", Print("[%.2a]", "dmar"), "[dm]"},
      {"ascii width and precision", Print("[%5.2a]", "dmar"), "[   dm]"},
      {"ascii zero flag pads with spaces", Print("[%06a]", "dmar"), "[  dmar]"},
      {"ascii null", Print("%a", NoText), "<null string>"},
      {"empty string takes no padding", Print("[%a]", ""), "[]"},
      {"precision without digits is zero", Print("[%.a] [%5.a]", "dmar", "dmar"), "[] [     ]"},
      {"wide string", Print("%s", u"Setup"), "Setup"},
      {"wide non-ascii as ?", Print("%s", u"caf\u00e9 \u4e2d!"), "caf? ?!"},
      {"wide width, precision", Print("[%-4.2s]", u"Setup"), "[Se  ]"},
      {"wide null", Print("[%s]", NoWide), "[<null string>]"},
      {"char", Print("%c%c", u'o', 'k'), "ok"},
      {"char non-ascii", Print("%c", 0x263A), "?"},
      {"char width", Print("[%3c]", 'A'), "[  A]"},
      {"pointer", Print("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234"},
      {"pointer high", Print("%p", reinterpret_cast<void*>(0xFFFF800012345678)),
       "FFFF800012345678"},
      {"pointer null", Print("%p", static_cast<void*>(nullptr)), "0000000000000000"},
      {"pointer width and left-justify",
       Print("[%18p] [%-18p]", reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x1234)),
       "[  0000000000001234] [0000000000001234  ]"},
      {"guid", Print("%g", &kGuid), "4E873773-8391-4E47-B7F4-CAFBDCC4B204"},
      {"guid fields zero-padded", Print("%g", &kSmallGuid), "00000001-0002-0003-0001-020304050607"},
      {"guid null", Print("%g", NoGuid), "<null guid>"},
      {"percent", Print("100%%"), "100%"},
      {"percent takes no argument", Print("%% %d", 7), "% 7"},
      {"unknown conversion literal, no argument", Print("%q%d", 7), "q7"},
      {"format ends inside a conversion", Print("abc%-0"), "abc"},

      // Decimal.
      {"signed", Print("%d %i", -42, 42), "-42 42"},
      {"signed limits", Print("%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647"},
      {"signed 32-bit sign-extends", Print("%d", 0xFFFFFFFFu), "-1"},
      {"unsigned 32-bit", Print("%u", 0xFFFFFFFFu), "4294967295"},
      {"zero", Print("%d %u %x", 0, 0u, 0u), "0 0 0"},
      {"signed 64-bit", Print("%ld %lld", INT64_MIN, INT64_MAX),
       "-9223372036854775808 9223372036854775807"},
      {"unsigned 64-bit", Print("%lu", UINT64_MAX), "18446744073709551615"},
      {"64-bit through %d keeps the low half", Print("%d", 0x00000001FFFFFFFEull), "-2"},

      // Hexadecimal and the size rules.
      {"hex digits are capitals for %x and %X", Print("%x %X", 0xBEEFu, 0xBEEFu), "BEEF BEEF"},
      {"64-bit through %x shows the low 32 bits", Print("%x", 0x123456789ABCDEF0ull), "9ABCDEF0"},
      {"64-bit through %lx", Print("%lx", 0x123456789ABCDEF0ull), "123456789ABCDEF0"},
      {"64-bit through %lX, %LX, %llx",
       Print("%lX %LX %llx", 0xFEDCBA9876543210ull, 0x1ull, 0xABull), "FEDCBA9876543210 1 AB"},
      {"negative through %x", Print("%x", -1), "FFFFFFFF"},
      {"arguments stay in step after 64-bit",
       Print("%lx %a %x %d", 0x1122334455667788ull, "next", 0x10u, -3),
       "1122334455667788 next 10 -3"},

      // Flags and widths.
      {"width", Print("[%5d]", 42), "[   42]"},
      {"width smaller than the number", Print("[%2d]", 12345), "[12345]"},
      {"width with a nine", Print("[%9d] [%19d]", 9, 9), "[        9] [                  9]"},
      {"left-justify", Print("[%-5d]", 42), "[42   ]"},
      {"zero pad, sign first", Print("[%05d]", -42), "[-0042]"},
      {"zero pad hex", Print("%02x %08x", 5u, 0xABCu), "05 00000ABC"},
      {"%X width pads with zeros", Print("[%8X]", 0xABu), "[000000AB]"},
      {"%x width pads with spaces", Print("[%8x]", 0xABu), "[      AB]"},
      {"%lX width pads with zeros", Print("[%16lX]", 0xABull), "[00000000000000AB]"},
      {"left-justify beats zero", Print("[%-05d] [%0-5d] [%-8X]", 42, 42, 0xABu),
       "[42   ] [42   ] [AB      ]"},
      {"plus and space signs", Print("%+d % d %+d % d", 5, 5, -5, -5), "+5  5 -5 -5"},
      {"plus wins over space", Print("[% +d] [%+ d]", 5, 5), "[+5] [+5]"},
      {"sign ignored for unsigned", Print("%+u % x", 5u, 5u), "5 5"},
      {"plus and zero pad", Print("[%+06d]", 42), "[+00042]"},
      {"thousands", Print("%,d %,d %,d %,d", 123, 1000, 1234567, -1234567),
       "123 1,000 1,234,567 -1,234,567"},
      {"thousands 64-bit", Print("%,lu", UINT64_MAX), "18,446,744,073,709,551,615"},
      {"thousands unsigned", Print("%,u", 4294967295u), "4,294,967,295"},
      {"thousands with width", Print("[%,10d] [%-,10d]", 1234567, 1234567),
       "[ 1,234,567] [1,234,567 ]"},
      {"thousands ignored for hex", Print("%,x", 0x123456u), "123456"},
      // No comma before the first group: 3 digits take 3 places, 6 take 7.
      {"thousands width at a group boundary", Print("[%,5d] [%,9d]", 123, 123456),
       "[  123] [  123,456]"},

      // Precision of numbers: the minimum number of digits.
      {"precision hex", Print("%.4X %.4x", 9u, 0xABu), "0009 00AB"},
      {"precision decimal with sign", Print("%.4d %+.3d", -7, 7), "-0007 +007"},
      {"precision below the digit count", Print("%.2d", 12345), "12345"},
      {"precision and width", Print("[%8.4d] [%-8.4d]", 7, 7), "[    0007] [0007    ]"},
      {"precision turns zero pad off", Print("[%08.4d] [%8.2X]", 7, 0xABu),
       "[    0007] [      AB]"},
      {"precision zero still prints zero", Print("%.0d %.x", 0, 0u), "0 0"},
      {"precision digits grouped", Print("%,.6d", 1234), "001,234"},

      // Width and precision from the arguments.
      {"star width", Print("[%*d]", 5, 42), "[   42]"},
      {"star width negative left-justifies", Print("[%*d]", -5, 42), "[42   ]"},
      {"star precision", Print("[%.*a] [%.*d]", 3, "abcdef", 4, 7), "[abc] [0007]"},
      {"star precision negative means none", Print("[%.*a]", -1, "abcdef"), "[abcdef]"},
      {"star precision zero", Print("[%.*a]", 0, "abcdef"), "[]"},
      {"star width and precision", Print("[%*.*a]", 6, 2, "abcdef"), "[    ab]"},
      {"star with zero pad and hex", Print("[%0*x]", 6, 0xABu), "[0000AB]"},

      // Status names.
      {"success", Print("%r", Status(EFI_SUCCESS)), "Success"},
      {"errors", Print("%r|%r|%r", EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_MEDIA_CHANGED),
       "Invalid Parameter|Not Found|Media changed"},
      {"errors past the gap", Print("%r|%r", EFI_END_OF_FILE, EFI_COMPROMISED_DATA),
       "End of File|Compromised Data"},
      {"warnings", Print("%r|%r", EFI_WARN_UNKNOWN_GLYPH, EFI_WARN_STALE_DATA),
       "Warning Unknown Glyph|Warning Stale Data"},
      {"more errors",
       Print("%r|%r|%r|%r", EFI_BUFFER_TOO_SMALL, EFI_NOT_READY, EFI_WRITE_PROTECTED,
             EFI_OUT_OF_RESOURCES),
       "Buffer Too Small|Not Ready|Write Protected|Out of Resources"},
      {"more warnings", Print("%r", EFI_WARN_BUFFER_TOO_SMALL), "Warning Buffer Too Small"},
      {"unnamed error in the gap", Print("%r", ENCODE_ERROR(29)), "0x800000000000001D"},
      {"unnamed error", Print("%r", ENCODE_ERROR(0x63)), "0x8000000000000063"},
      {"unnamed warning", Print("%r", Status(ENCODE_WARNING(6))), "0x6"},
      {"unnamed warnings of two digits", Print("%r|%r", Status(0x10), Status(0x40)), "0x10|0x40"},
      {"status width", Print("[%-12r] [%12r]", EFI_NOT_FOUND, EFI_NOT_FOUND),
       "[Not Found   ] [   Not Found]"},

      // Cut at the buffer: BufferSize - 1 characters, always terminated.
      {"size 1 holds only the NUL", PrintIn(1, "abc"), ""},
      {"exactly fits", PrintIn(4, "abc"), "abc"},
      {"one short", PrintIn(3, "abc"), "ab"},
      {"cut inside a number", PrintIn(4, "%d", 12345), "123"},
      {"cut inside zero padding", PrintIn(6, "%8X", 0xABu), "00000"},
      {"cut inside left padding", PrintIn(4, "%6d", 1), "   "},
      {"cut inside right padding", PrintIn(5, "%-8a|", "ab"), "ab  "},
      {"cut inside groups", PrintIn(4, "%,d", 1234567), "1,2"},
      {"cut just after a comma", PrintIn(3, "%,d", 1234), "1,"},
      {"cut just before the sign", PrintIn(2, "%3d", -5), " "},
      {"cut inside a status name", PrintIn(5, "%r", EFI_NOT_FOUND), "Not "},
      {"cut inside a guid", PrintIn(10, "%g", &kGuid), "4E873773-"},
      {"cut inside a wide string", PrintIn(3, "%s", u"Setup"), "Se"},
      {"300 characters into 256", PrintIn(256, "%a", Long300.c_str()), std::string(255, 'x')},
      {"300-wide field into 256", PrintIn(256, "%-300a|", "abc"), "abc" + std::string(252, ' ')},
      {"huge width stops at the buffer", PrintIn(8, "%2000000000d", 1), std::string(7, ' ')},
      {"huge star width stops at the buffer", PrintIn(8, "%*a", INT_MAX, "a"), std::string(7, ' ')},
  };

  for (const FORMAT_CASE& Case : Cases) {
    // A failed expectation does not end the test, so one wrong row does not hide the rows after
    // it.
    EXPECT_EQ(Case.Actual, Case.Expected) << Case.What;
  }
}

TEST(AsciiSPrint, NoBufferWritesNothing) {
  CHAR8 Bytes[4] = {kFill, kFill, kFill, kFill};
  // With size 0 there is no room even for the NUL, so the first byte must keep its fill value.
  EXPECT_EQ(AsciiSPrint(Bytes, 0, "abc"), 0u);
  EXPECT_EQ(Bytes[0], kFill);
  // A null buffer gives 0 whatever size is claimed for it.
  EXPECT_EQ(AsciiSPrint(nullptr, 16, "abc %d", 5), 0u);

  const CHAR8* NoFormat = nullptr;
  // A null format with a real buffer still ends in an empty, terminated string: the first byte
  // changes from the fill value to 0, unlike the size 0 case above.
  EXPECT_EQ(AsciiSPrint(Bytes, sizeof(Bytes), NoFormat), 0u);
  EXPECT_EQ(Bytes[0], 0);
}

// Width digits stop counting once the value reaches 100000000: a wider field is cut by the
// buffer anyway. Only a buffer of that size shows where the count stops.
TEST(AsciiSPrint, WidthDigitsSaturateAtOneHundredMillion) {
  // The first print makes 100000001 characters and a NUL, so it fits with 14 bytes to spare and
  // its length shows the field width, not a cut.
  constexpr UINTN kSize = 100000016;
  // The vector starts zeroed, so the spaces and digits found below were put there by the printer.
  std::vector<CHAR8> Bytes(kSize);
  // 100000000 is reached after nine digits, so the tenth is dropped.
  EXPECT_EQ(AsciiSPrint(Bytes.data(), kSize, "%1000000000d|", 1), 100000001u);
  // The field takes bytes 0 to 99999999 with the number right-justified: the last space, then the
  // 1, then the bar straight after the field.
  EXPECT_EQ(Bytes[99999998], ' ');
  EXPECT_EQ(Bytes[99999999], '1');
  EXPECT_EQ(Bytes[100000000], '|');
  // 99999999 is still below it, so the ninth digit counts and the field fills the buffer.
  EXPECT_EQ(AsciiSPrint(Bytes.data(), kSize, "%999999999d|", 1), kSize - 1);
  // The last character before the NUL is still padding, so the digit of the wider field lay beyond
  // the buffer.
  EXPECT_EQ(Bytes[kSize - 2], ' ');
}

// A caller's own variadic function hands its list on, as the debug print does.
UINTN Forward(CHAR8* Buffer, UINTN Size, const CHAR8* Format, ...) {
  VA_LIST Marker;
  // The list starts after Format, the last named parameter, and must be ended in this same
  // function once the printer has used it.
  VA_START(Marker, Format);
  const UINTN Length = AsciiVSPrint(Buffer, Size, Format, Marker);
  VA_END(Marker);
  return Length;
}

TEST(AsciiSPrint, ForwardedList) {
  CHAR8 Bytes[64];
  // The length is 2 + 1 + 9 + 1 + 9 = 22. The hex number needs 36 bits, so reading only 32 would
  // lose its leading A, and a wrong step through the list would spoil the status after it.
  EXPECT_EQ(Forward(Bytes, sizeof(Bytes), "%a %lx %r", "id", 0xABCDEF012ull, EFI_NOT_READY), 22u);
  EXPECT_STREQ(Bytes, "id ABCDEF012 Not Ready");
}

// A status without a name gives a null pointer, which a caller has to handle; for such statuses %r
// prints the number in hex, as the table above shows.
TEST(KitStatusName, NamedAndUnnamed) {
  EXPECT_STREQ(KitStatusName(EFI_SUCCESS), "Success");
  EXPECT_STREQ(KitStatusName(EFI_OUT_OF_RESOURCES), "Out of Resources");
  EXPECT_STREQ(KitStatusName(EFI_WARN_BUFFER_TOO_SMALL), "Warning Buffer Too Small");
  // The warning and the error of the same code are different statuses.
  EXPECT_STREQ(KitStatusName(EFI_BUFFER_TOO_SMALL), "Buffer Too Small");
  // The error bit with code 0 is not success, although the code alone is the same.
  EXPECT_EQ(KitStatusName(ENCODE_ERROR(0)), nullptr);
  // Code 30 lies just below EFI_END_OF_FILE, in the gap between the named errors.
  EXPECT_EQ(KitStatusName(ENCODE_ERROR(30)), nullptr);
  // Code 34 is one past EFI_COMPROMISED_DATA.
  EXPECT_EQ(KitStatusName(ENCODE_ERROR(34)), nullptr);
  // Warning 6 is one past EFI_WARN_STALE_DATA, while error 6 does have a name, so the two kinds
  // need separate limits.
  EXPECT_EQ(KitStatusName(ENCODE_WARNING(6)), nullptr);
  // This is EFI_INVALID_PARAMETER with one more high bit set. The whole value has to match, so
  // looking only at the top bit and the low code would wrongly find a name.
  EXPECT_EQ(KitStatusName(0xA000000000000002ull), nullptr);
}

} // namespace
