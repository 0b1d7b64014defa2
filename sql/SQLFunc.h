// SQLFunc: the texts the SQL back end makes from the table layer's bytes:
// column names as the server knows them, and key values as SQL literals.
// Both take and give code page 1250 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Space . / : \ become "_" and Czech letters lose their accents, so that a
// field name is a plain column name on the server and finds its field again.
std::string NormalizeColumnName(std::string_view name);

// The SQL literal of a field's bytes, by type letter, for key conditions:
// B 1/0; C quoted with inner quotes doubled; D 'm-d-yyyy' (the empty date is
// 1 January 1900); E and R up to 15 significant digits with "."; I L signed,
// V W unsigned; T '01.01.1900 h:m:s'; M and unknown letters give "". The
// bytes are the field's bytes in a record buffer (C with its length byte).
std::string ValueLiteral(const uint8_t* field, char type);

// ---- Definitions as the server keeps them -------------------------------------------

// A field definition read from "RDB$FIELDS".
struct TDataDef {
  std::string Name;    // RDB$FIELD_NAME
  int32_t Column = 0;  // position of the column of that name in "select *"
  char Type = 0;       // type letter
  uint8_t Size = 0;    // bytes as stored in the definition
  int32_t Offset = 0;  // position in the record buffer
  bool Present = false;
};
// An index definition read from "RDB$INDICES".
struct TIdxDef {
  std::string Name;         // RDB$INDEX_NAME
  std::string ColumnNames;  // key fields' names joined with ";"
  uint8_t Flags = 0;        // 0 duplicates allowed, 2 unique
  std::string KeyFields;    // one byte per key field: its field number
  int32_t KeyLength = 0;    // RDB$INDEX_LEN
  bool Present = false;
};
using TDataDefs = std::vector<TDataDef>;
using TIdxDefs = std::vector<TIdxDef>;

// Record-buffer bytes of a field: C size + 1, M 4, the rest their size.
int SqlFieldSpace(const TDataDef& f);
// Sizes and offsets (from 4) as a table's definitions give them; returns the
// record size.
int32_t LayoutDataDefs(TDataDefs& defs);

// RDB$ITEMS: each key field number as two upper-case hexadecimal digits.
std::string ItemsHex(std::string_view keyFields);
// Back again; a trailing odd character and pairs that are not hexadecimal
// digits are ignored.
std::string ParseItems(std::string_view items);

// ---- Statement texts ----------------------------------------------------------------

// "[" + name + "]" with a "]" inside doubled, so that a name cannot end its
// brackets early.
std::string SqlBracketName(std::string_view name);
// The one way a text becomes an SQL literal: in single quotes with every
// single quote inside doubled.
std::string SqlQuoted(std::string_view text);
// "[" + catalogue + "]..[" + table + "]", each "]" inside doubled.
std::string SqlTableRef(std::string_view catalogue, std::string_view table);

// The value of a field as an insert writes it; empty for "leave it to the
// column default" (an empty text, date or time; M and unknown letters).
std::string InsertValueText(const uint8_t* field, char type);
// The insert of a record with the identity select that answers its row id.
std::string InsertRowStatement(std::string_view catalogue, std::string_view table, const TDataDefs& defs,
                               const uint8_t* record);
// The update of row r from the read copy to the edit buffer: only changed
// fields with changedOnly, and conditions on the old values with checkOld.
// Empty when there is nothing to assign.
std::string UpdateRowStatement(std::string_view catalogue, std::string_view table, const TDataDefs& defs,
                               int32_t rowId, const uint8_t* readCopy, const uint8_t* edit, bool checkOld,
                               bool changedOnly);
std::string DeleteRowStatement(std::string_view catalogue, std::string_view table, int32_t rowId);
std::string WriteMemoStatement(std::string_view catalogue, std::string_view table, std::string_view fieldName,
                               std::string_view text, int32_t rowId);

// "[" + name + "] " + SQL type + " NOT NULL default " + default.
std::string ColumnDefinition(const TDataDef& f);
// The statements that create a table and its metadata rows, in the order
// they run (the existence test and the drop are the caller's).
std::vector<std::string> CreateTableStatements(std::string_view catalogue, std::string_view table,
                                               const TDataDefs& defs, const TIdxDefs& indexes);
// Index name: table + "$" + first key field, "_" + each further one.
std::string SqlIndexName(std::string_view table, const TDataDefs& defs, const TIdxDef& index);
