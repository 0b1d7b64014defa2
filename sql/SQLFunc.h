// SQLFunc: the texts the SQL back end makes from the table layer's bytes:
// column names as the server knows them, and key values as SQL literals.
// Both take and give code page 1250 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Space . / : \ become "_" and Czech letters lose their accents, so that a
// field name is a plain column name on the server and finds its field again.
std::string NormalizeColumnName(std::string_view name);

// The SQL literal of a field's bytes, by type letter, for key conditions:
// B 1/0; C quoted with inner quotes doubled; D 'm-d-yyyy' (the empty date is
// 1 January 1900); E and R up to 15 significant digits with "."; I L signed,
// V W unsigned; T '01.01.1900 h:m:s'; M and unknown letters give "". The
// bytes are the field's bytes in a record buffer (C with its length byte).
std::string ValueLiteral(const uint8_t* field, char type);
