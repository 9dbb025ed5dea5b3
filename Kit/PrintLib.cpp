// Formatted printing into a bounded ASCII buffer, in the firmware print conventions.
// One pass over the format; arguments are read only when a conversion asks for them, and
// formatting stops as soon as the buffer is full.
#include "Library/PrintLib.h"

namespace {

// Status names, index by index; the empty row ends the table.
struct STATUS_NAME {
  EFI_STATUS Status;
  const CHAR8* Name;
};

constexpr STATUS_NAME kStatusNames[] = {
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EFI_END_OF_FILE, "End of File"},
    {EFI_INVALID_LANGUAGE, "Invalid Language"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
    {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {EFI_WARN_STALE_DATA, "Warning Stale Data"},
    {0, nullptr},
};

// %x, %X and %p all print the digits A to F in capitals.
constexpr CHAR8 kHexDigits[] = "0123456789ABCDEF";
constexpr CHAR8 kNullString[] = "<null string>";
constexpr CHAR8 kNullGuid[] = "<null guid>";

// Width and precision digits saturate here; the buffer is far smaller anyway.
constexpr UINTN kMaxFieldValue = 100000000;

constexpr UINT32 kLeftJustify = 0x01;
constexpr UINT32 kZeroPad = 0x02;
constexpr UINT32 kComma = 0x04;
constexpr UINT32 kPlusSign = 0x08;
constexpr UINT32 kSpaceSign = 0x10;
constexpr UINT32 kLong = 0x20;
constexpr UINT32 kPrecision = 0x40;

struct FIELD {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

// The buffer less the NUL: characters past the limit are dropped.
struct OUTPUT {
  CHAR8* Buffer;
  UINTN Limit;
  UINTN Count;

  BOOLEAN Full() const { return Count >= Limit; }
  void Put(CHAR8 Ch) {
    if (Count < Limit) {
      Buffer[Count++] = Ch;
    }
  }
  void Repeat(CHAR8 Ch, UINTN Times) {
    for (; Times > 0 && !Full(); Times--) {
      Put(Ch);
    }
  }
};

CHAR8 AsciiOf(CHAR8 Ch) {
  return Ch;
}
CHAR8 AsciiOf(CHAR16 Unit) {
  return Unit < 0x80 ? static_cast<CHAR8>(Unit) : '?';
}

// Text padded to the width with spaces; precision is the most characters taken. Only as
// many characters as the padding needs are counted ahead, so a long string is not walked
// past what the buffer can show.
template <typename CHAR>
void EmitText(OUTPUT& Out, const CHAR* Text, const FIELD& Field) {
  const UINTN Max = (Field.Flags & kPrecision) != 0 ? Field.Precision : ~static_cast<UINTN>(0);
  const BOOLEAN Left = (Field.Flags & kLeftJustify) != 0;
  if (!Left) {
    UINTN Known = 0;
    while (Known < Max && Known < Field.Width && Text[Known] != 0) {
      Known++;
    }
    Out.Repeat(' ', Field.Width - Known);
  }
  UINTN Emitted = 0;
  for (; Emitted < Max && Text[Emitted] != 0 && !Out.Full(); Emitted++) {
    Out.Put(AsciiOf(Text[Emitted]));
  }
  if (Left && Emitted < Field.Width) {
    Out.Repeat(' ', Field.Width - Emitted);
  }
}

// A number: sign, then at least Precision digits (one at least), grouped by three with ','
// for decimal, padded to the width with spaces, or with zeros between sign and digits.
void EmitNumber(OUTPUT& Out, UINT64 Magnitude, CHAR8 Sign, UINT32 Base, const FIELD& Field) {
  CHAR8 Digits[20]; // least significant first
  UINTN Count = 0;
  do {
    Digits[Count++] = kHexDigits[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);

  const BOOLEAN HasPrecision = (Field.Flags & kPrecision) != 0;
  const UINTN Total = HasPrecision && Field.Precision > Count ? Field.Precision : Count;
  const BOOLEAN Group = (Field.Flags & kComma) != 0 && Base == 10;
  const UINTN Length = Total + (Group ? (Total - 1) / 3 : 0) + (Sign != 0 ? 1 : 0);
  const UINTN Pad = Field.Width > Length ? Field.Width - Length : 0;
  const BOOLEAN Left = (Field.Flags & kLeftJustify) != 0;
  const BOOLEAN Zero = (Field.Flags & kZeroPad) != 0 && !Left && !HasPrecision;

  if (!Left && !Zero) {
    Out.Repeat(' ', Pad);
  }
  if (Sign != 0) {
    Out.Put(Sign);
  }
  if (Zero) {
    Out.Repeat('0', Pad);
  }
  for (UINTN Index = 0; Index < Total && !Out.Full(); Index++) {
    if (Group && Index != 0 && (Total - Index) % 3 == 0) {
      Out.Put(',');
    }
    Out.Put(Index < Total - Count ? '0' : Digits[Total - 1 - Index]);
  }
  if (Left) {
    Out.Repeat(' ', Pad);
  }
}

// Fixed-width upper-case hex into a scratch text; returns the position after it.
CHAR8* PutHex(CHAR8* Cursor, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Cursor[Index - 1] = kHexDigits[Value & 0xF];
    Value >>= 4;
  }
  return Cursor + Digits;
}

// Registry form, read byte by byte so that a GUID inside a byte image may be unaligned.
void FormatGuid(CHAR8 (&Text)[37], const EFI_GUID* Guid) {
  const UINT8* Bytes = reinterpret_cast<const UINT8*>(Guid);
  const UINT32 Data1 = static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
                       (static_cast<UINT32>(Bytes[2]) << 16) |
                       (static_cast<UINT32>(Bytes[3]) << 24);
  const UINT32 Data2 = static_cast<UINT32>(Bytes[4]) | (static_cast<UINT32>(Bytes[5]) << 8);
  const UINT32 Data3 = static_cast<UINT32>(Bytes[6]) | (static_cast<UINT32>(Bytes[7]) << 8);
  CHAR8* Cursor = PutHex(Text, Data1, 8);
  *Cursor++ = '-';
  Cursor = PutHex(Cursor, Data2, 4);
  *Cursor++ = '-';
  Cursor = PutHex(Cursor, Data3, 4);
  *Cursor++ = '-';
  Cursor = PutHex(Cursor, Bytes[8], 2);
  Cursor = PutHex(Cursor, Bytes[9], 2);
  *Cursor++ = '-';
  for (UINTN Index = 10; Index < 16; Index++) {
    Cursor = PutHex(Cursor, Bytes[Index], 2);
  }
  *Cursor = 0;
}

// An unnamed status as 0x and its significant upper-case hex digits.
void FormatStatusValue(CHAR8 (&Text)[19], EFI_STATUS Status) {
  UINTN Digits = 1;
  while (Digits < 16 && (Status >> (Digits * 4)) != 0) {
    Digits++;
  }
  Text[0] = '0';
  Text[1] = 'x';
  *PutHex(Text + 2, Status, Digits) = 0;
}

BOOLEAN IsDigit(CHAR8 Ch) {
  return Ch >= '0' && Ch <= '9';
}

} // namespace

extern "C" {

const CHAR8* EFIAPI KitStatusName(EFI_STATUS Status) {
  for (const STATUS_NAME* Row = kStatusNames; Row->Name != nullptr; Row++) {
    if (Row->Status == Status) {
      return Row->Name;
    }
  }
  return nullptr;
}

UINTN AsciiVSPrint(CHAR8* StartOfBuffer, UINTN BufferSize, const CHAR8* FormatString,
                   VA_LIST Marker) {
  if (StartOfBuffer == nullptr || BufferSize == 0) {
    return 0;
  }
  OUTPUT Out = {StartOfBuffer, BufferSize - 1, 0};
  const CHAR8* Cursor = FormatString != nullptr ? FormatString : "";

  while (*Cursor != 0 && !Out.Full()) {
    if (*Cursor != '%') {
      Out.Put(*Cursor++);
      continue;
    }
    Cursor++;

    // Flags, width, precision and size, in any order, up to the conversion character.
    FIELD Field = {0, 0, 0};
    BOOLEAN InPrecision = FALSE;
    for (;; Cursor++) {
      const CHAR8 Ch = *Cursor;
      if (Ch == '-') {
        Field.Flags |= kLeftJustify;
      } else if (Ch == '+') {
        Field.Flags |= kPlusSign;
      } else if (Ch == ' ') {
        Field.Flags |= kSpaceSign;
      } else if (Ch == ',') {
        Field.Flags |= kComma;
      } else if (Ch == '0' && !InPrecision) {
        Field.Flags |= kZeroPad;
      } else if (IsDigit(Ch)) {
        UINTN Value = 0;
        for (; IsDigit(*Cursor); Cursor++) {
          if (Value < kMaxFieldValue) {
            Value = Value * 10 + static_cast<UINTN>(*Cursor - '0');
          }
        }
        Cursor--;
        (InPrecision ? Field.Precision : Field.Width) = Value;
      } else if (Ch == '.') {
        InPrecision = TRUE;
        Field.Flags |= kPrecision;
        Field.Precision = 0;
      } else if (Ch == '*') {
        // A negative width means left-justify; a negative precision means none.
        const INT32 Value = VA_ARG(Marker, int);
        const UINTN Magnitude = static_cast<UINTN>(Value < 0 ? -static_cast<INT64>(Value) : Value);
        if (InPrecision) {
          Field.Precision = Magnitude;
          if (Value < 0) {
            Field.Flags &= ~kPrecision;
          }
        } else {
          Field.Width = Magnitude;
          if (Value < 0) {
            Field.Flags |= kLeftJustify;
          }
        }
      } else if (Ch == 'l' || Ch == 'L') {
        Field.Flags |= kLong;
      } else {
        break;
      }
    }

    const CHAR8 Conversion = *Cursor;
    if (Conversion == 0) {
      break; // a format ending inside a conversion prints nothing for it
    }
    Cursor++;
    const BOOLEAN Long = (Field.Flags & kLong) != 0;

    switch (Conversion) {
    case 'a': {
      const CHAR8* Text = VA_ARG(Marker, const CHAR8*);
      EmitText(Out, Text != nullptr ? Text : kNullString, Field);
      break;
    }
    case 's': {
      const CHAR16* Text = VA_ARG(Marker, const CHAR16*);
      if (Text != nullptr) {
        EmitText(Out, Text, Field);
      } else {
        EmitText(Out, kNullString, Field);
      }
      break;
    }
    case 'c': {
      const CHAR16 Text[2] = {static_cast<CHAR16>(VA_ARG(Marker, int)), 0};
      EmitText(Out, Text, Field);
      break;
    }
    case 'd':
    case 'i': {
      const INT64 Value = Long ? VA_ARG(Marker, INT64) : VA_ARG(Marker, int);
      const UINT64 Magnitude =
          Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
      CHAR8 Sign = 0;
      if (Value < 0) {
        Sign = '-';
      } else if ((Field.Flags & kPlusSign) != 0) {
        Sign = '+';
      } else if ((Field.Flags & kSpaceSign) != 0) {
        Sign = ' ';
      }
      EmitNumber(Out, Magnitude, Sign, 10, Field);
      break;
    }
    case 'u':
    case 'x':
    case 'X': {
      const UINT64 Value = Long ? VA_ARG(Marker, UINT64) : VA_ARG(Marker, unsigned int);
      if (Conversion == 'X') {
        Field.Flags |= kZeroPad;
      }
      EmitNumber(Out, Value, 0, Conversion == 'u' ? 10 : 16, Field);
      break;
    }
    case 'p': {
      const UINT64 Value = reinterpret_cast<UINTN>(VA_ARG(Marker, const void*));
      Field.Flags = (Field.Flags & kLeftJustify) | kPrecision;
      Field.Precision = 16;
      EmitNumber(Out, Value, 0, 16, Field);
      break;
    }
    case 'r': {
      const EFI_STATUS Status = VA_ARG(Marker, EFI_STATUS);
      const CHAR8* Name = KitStatusName(Status);
      if (Name != nullptr) {
        EmitText(Out, Name, Field);
      } else {
        CHAR8 Text[19];
        FormatStatusValue(Text, Status);
        EmitText(Out, Text, Field);
      }
      break;
    }
    case 'g': {
      const EFI_GUID* Guid = VA_ARG(Marker, const EFI_GUID*);
      if (Guid != nullptr) {
        CHAR8 Text[37];
        FormatGuid(Text, Guid);
        EmitText(Out, Text, Field);
      } else {
        EmitText(Out, kNullGuid, Field);
      }
      break;
    }
    default:
      // '%' itself and unknown conversion characters print as they are.
      Out.Put(Conversion);
      break;
    }
  }

  Out.Buffer[Out.Count] = 0;
  return Out.Count;
}

UINTN AsciiSPrint(CHAR8* StartOfBuffer, UINTN BufferSize, const CHAR8* FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Length = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Length;
}

} // extern "C"
