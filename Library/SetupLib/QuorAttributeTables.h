// The overlay engine's constant mapping tables: attribute-map tables, which turn an
// attribute's value string into option bytes, and fixed-value tables, which write the
// same bytes at every pass. Each directory names a setup structure by GUID.
#pragma once

#include "Uefi/UefiBaseType.h"

// One attribute-map row. A table is a list of groups: a named row followed by unnamed
// rows, all compared with the one value read for the named row. A row whose MatchValue
// equals that value writes the first Size bytes of Value (little-endian) at Offset.
struct ATTRIBUTE_MAP_ROW {
  const CHAR16* AttributeName; // null: compared with the value read for the last named row
  const CHAR16* MatchValue;
  UINT64 Offset;
  UINT64 Size; // 1 to 8
  UINT64 Value;
};
static_assert(sizeof(ATTRIBUTE_MAP_ROW) == 40);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_ROW, AttributeName) == 0);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_ROW, MatchValue) == 8);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_ROW, Offset) == 16);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_ROW, Size) == 24);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_ROW, Value) == 32);

struct ATTRIBUTE_MAP_TABLE {
  const EFI_GUID* Guid;
  const ATTRIBUTE_MAP_ROW* Rows;
  UINT64 RowCount;
};
static_assert(sizeof(ATTRIBUTE_MAP_TABLE) == 24);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_TABLE, Guid) == 0);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_TABLE, Rows) == 8);
static_assert(OFFSET_OF(ATTRIBUTE_MAP_TABLE, RowCount) == 16);

// One fixed-value row: the first Size bytes of Value (little-endian) go to Offset.
struct FIXED_VALUE_ROW {
  UINT64 Offset;
  UINT64 Size; // 1 to 8
  UINT64 Value;
};
static_assert(sizeof(FIXED_VALUE_ROW) == 24);
static_assert(OFFSET_OF(FIXED_VALUE_ROW, Offset) == 0);
static_assert(OFFSET_OF(FIXED_VALUE_ROW, Size) == 8);
static_assert(OFFSET_OF(FIXED_VALUE_ROW, Value) == 16);

// The rows are writable: the engine may clear one row's Value at run time.
struct FIXED_VALUE_TABLE {
  const EFI_GUID* Guid;
  FIXED_VALUE_ROW* Rows;
  UINT64 RowCount;
};
static_assert(sizeof(FIXED_VALUE_TABLE) == 24);
static_assert(OFFSET_OF(FIXED_VALUE_TABLE, Guid) == 0);
static_assert(OFFSET_OF(FIXED_VALUE_TABLE, Rows) == 8);
static_assert(OFFSET_OF(FIXED_VALUE_TABLE, RowCount) == 16);

constexpr UINTN ATTRIBUTE_MAP_TABLE_COUNT = 10;
constexpr UINTN FIXED_VALUE_TABLE_COUNT = 8;

extern "C" {
// Searched in order; the first entry whose GUID matches the structure applies.
extern const ATTRIBUTE_MAP_TABLE mAttributeMapTables[ATTRIBUTE_MAP_TABLE_COUNT];
extern FIXED_VALUE_TABLE mFixedValueTables[FIXED_VALUE_TABLE_COUNT];
}
