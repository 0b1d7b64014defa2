// A small ADO-like layer over ODBC (unixODBC): the Connection, Command,
// Parameter, Recordset, Field and Error objects the SQL back end works with,
// shaped after ADO on the OLE DB provider so the back end's code reads as its
// calls are described.
//
// Design notes:
// - Texts cross the driver as Unicode (the W entry points, SQLWCHAR), so
//   Czech statements and data arrive intact whatever the driver's own
//   character set; inside the program they stay code page 1250 bytes.
// - Every recordset is client-side: Execute and Open read all rows of all
//   result sets before they return (ADO's adUseClient). The statement handle
//   is free again at once, which a driver without multiple active result sets
//   (FreeTDS) needs, and NextRecordset only steps through what was read.
// - A failure raises EAdoError after the connection's Errors collection was
//   filled with every diagnostic record of the failed call, in order; callers
//   decide from the collection (RaiseSqlError).
// - The connection string (which may hold a password) is never copied into
//   an error, a log or a member; the buffers that carried it are wiped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sql {

// ADO's numbers, so the back end's constants read as described.
enum TAdoDataType : int32_t {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adBoolean = 11,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adBigInt = 20,
  adGUID = 72,
  adChar = 129,
  adWChar = 130,
  adNumeric = 131,
  adDBTimeStamp = 135,
  adVarChar = 200,
  adLongVarChar = 201,
  adVarWChar = 202,
  adLongVarWChar = 203,
  adVarBinary = 204,
};
enum TAdoDirection : int32_t {
  adParamInput = 1,
  adParamOutput = 2,
  adParamInputOutput = 3,
  adParamReturnValue = 4
};
enum TAdoState : int32_t { adStateClosed = 0, adStateOpen = 1 };
enum TAdoCommandType : int32_t {
  adCmdText = 1,
  adCmdStoredProc = 4,
  adExecuteNoRecords = 128,
};
enum TAdoSchema : int32_t { adSchemaIndexes = 12 };

struct TAdoDateTime {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
  bool operator==(const TAdoDateTime&) const = default;
};

// A value of a field or parameter. Texts are code page 1250 bytes.
class TAdoValue {
 public:
  enum class Kind { Null, Int, Float, Bool, Text, Date, Bytes };
  TAdoValue() = default;
  static TAdoValue Int(int64_t v);
  static TAdoValue Float(double v);
  static TAdoValue Bool(bool v);
  static TAdoValue Text(std::string cp1250);
  static TAdoValue Date(TAdoDateTime v);
  static TAdoValue Bytes(std::string raw);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  int64_t AsInt() const;       // numbers, booleans and numeric texts; 0 for NULL
  double AsDouble() const;     // likewise
  bool AsBool() const;         // nonzero
  std::string AsText() const;  // any value as text; "" for NULL
  const TAdoDateTime& AsDate() const { return date_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
  TAdoDateTime date_;
};

// One record of the Errors collection.
struct TAdoError {
  // The number as ADO on SQLOLEDB reports it: the server's error number for
  // server messages; for failures of the client side the provider's numbers
  // (17 server not reachable or login refused on the way, 11 link broken,
  // 0 anything else, a time-out among them).
  int32_t NativeError = 0;
  std::string Description;  // code page 1250, without the driver's "[...]" prefixes
  std::string SQLState;
  int32_t DriverNative = 0;  // the number the ODBC driver gave
  bool FromServer = false;
};

class EAdoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAdoConnection;

struct TAdoField {
  std::string Name;  // code page 1250
  TAdoDataType Type = adEmpty;
  int64_t DefinedSize = 0;
  TAdoValue Value;
};

class TAdoRecordset {
 public:
  TAdoRecordset() = default;
  // Opens on a text (adCmdText) through the connection, reading every row.
  void Open(std::string_view sql, TAdoConnection& connection);
  void Close();
  TAdoState State() const { return open_ ? adStateOpen : adStateClosed; }

  bool Eof() const;
  bool Bof() const;
  void MoveFirst();
  void MoveNext();
  void MovePrevious();
  void MoveLast();
  int64_t RecordCount() const;      // rows of the current result set; -1 when closed
  int64_t RecordsAffected() const;  // of the statement behind the current result

  size_t FieldCount() const;
  // The field of the current row; a field that does not exist, or reading
  // while at EOF/BOF, raises EAdoError naming it.
  // A copy, so two fields can be held side by side.
  TAdoField Fields(size_t position) const;
  TAdoField Fields(std::string_view name) const;  // name ignoring case
  std::optional<size_t> FieldIndex(std::string_view name) const;
  // Name, type and size of a column without a current row (at EOF too, as
  // the column list of an empty result); its value is always NULL.
  const TAdoField& FieldInfo(size_t position) const;

  // ADO's Filter: the rows whose fields meet every term of "name op value
  // [and ...]" (op one of = <> < > <= >=; 'text' with '' for a quote, a
  // number or NULL; texts compared ignoring case). An empty text shows every
  // row again. A term that cannot be read raises EAdoError naming it.
  void Filter(std::string_view criteria);
  // ADO's Sort: "name [ASC|DESC], ..." over the rows the filter shows.
  void Sort(std::string_view order);

  // Steps to the next result set of the same execution; false (and closed)
  // when there is none. Result sets without columns (the row count of an
  // insert or update) are results too, as in ADO, and show as closed.
  bool NextRecordset();

  // Used by the connection and the command to fill a recordset.
  struct TResult {
    std::vector<TAdoField> columns;  // values unused
    std::vector<std::vector<TAdoValue>> rows;
    int64_t affected = -1;
    bool hasColumns = false;
  };
  void Assign(std::vector<TResult> results);

 private:
  const TResult* Current() const;
  const TResult& Require() const;
  void ResetView();
  std::vector<TResult> results_;
  size_t result_ = 0;
  std::vector<size_t> view_;  // rows of the current result, filtered and sorted
  std::string sort_;
  int64_t row_ = 0;  // position in view_
  bool open_ = false;
};

struct TAdoParameter {
  std::string Name;  // "@RETURN_VALUE" first for a return value
  TAdoDataType Type = adInteger;
  TAdoDirection Direction = adParamInput;
  int32_t Size = 0;
  TAdoValue Value;
};

class TAdoConnection {
 public:
  TAdoConnection();
  ~TAdoConnection();
  TAdoConnection(const TAdoConnection&) = delete;
  TAdoConnection& operator=(const TAdoConnection&) = delete;

  int32_t ConnectionTimeout = 15;  // seconds; 0 = wait without end
  int32_t CommandTimeout = 30;     // seconds; 0 = wait without end

  // Connects with an ODBC connection string (see OdbcConnectionString).
  void Open(std::string_view connectionString);
  void Close();
  // adStateOpen while connected; a connection the driver found broken (the
  // server went away) reads as closed, so the next user reopens it.
  TAdoState State() const;

  // Runs one text; options adCmdText, optionally with adExecuteNoRecords.
  std::unique_ptr<TAdoRecordset> Execute(std::string_view sql, int64_t* recordsAffected = nullptr,
                                         int32_t options = adCmdText);
  // The index schema of a table (restrictions: catalogue, schema, index name,
  // type, table) through the driver's statistics call; rows in ADO's columns
  // TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, PRIMARY_KEY, UNIQUE,
  // CLUSTERED, TYPE, ORDINAL_POSITION, COLUMN_NAME.
  std::unique_ptr<TAdoRecordset> OpenSchema(TAdoSchema schema,
                                            const std::vector<std::optional<std::string>>& restrictions);

  const std::vector<TAdoError>& Errors() const { return errors_; }

  // The raw handles for the command and the recordset.
  struct THandles;
  THandles& Handles() { return *h_; }
  // Collects the diagnostic records of a handle into Errors (appending).
  void CollectErrors(int16_t handleType, void* handle);
  void ClearErrors() { errors_.clear(); }
  void AddError(TAdoError e) { errors_.push_back(std::move(e)); }
  [[noreturn]] void Fail(std::string_view what);

 private:
  std::unique_ptr<THandles> h_;
  std::vector<TAdoError> errors_;
};

class TAdoCommand {
 public:
  TAdoConnection* ActiveConnection = nullptr;
  std::string CommandText;  // code page 1250
  TAdoCommandType CommandType = adCmdText;
  std::optional<int32_t> CommandTimeout;  // unset: the connection's
  std::vector<TAdoParameter> Parameters;

  static TAdoParameter CreateParameter(std::string name, TAdoDataType type, TAdoDirection direction,
                                       int32_t size, TAdoValue value = {});
  void Append(TAdoParameter p) { Parameters.push_back(std::move(p)); }
  // The parameter of that name (ignoring case); EAdoError when none.
  TAdoParameter& Parameter(std::string_view name);

  // Runs the command; output and return-value parameters are filled once
  // every result was read, i.e. when Execute returns.
  std::unique_ptr<TAdoRecordset> Execute(int32_t options = 0);
};

// ---- Text conversions at the driver's edge
// ------------------------------------------

std::u16string Cp1250ToUtf16(std::string_view s);
std::string Utf16ToCp1250(std::u16string_view s);

}  // namespace lumora::sql
