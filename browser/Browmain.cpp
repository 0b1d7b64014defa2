/*
 * BFBrowser keeps a page of rows read from its table through the BF filer calls and drives a
 * TBrowserHost for painting, timers, focus and messages. FillPage and FillPageOnce build the page
 * around the cursor's current record. RowDown, RowUp, PageDown, PageUp, GoFirst, GoLast, Seek and
 * Resize either move the selection inside the page or rotate, refill or trim the reused row
 * objects, and then put the table cursor back on the current row's record. A page of Capacity()
 * rows ends in a row that is only partly on screen, and the fills keep the current row off it.
 * Column order lives in cols_, and seek_ and every row's Cells follow each column move. Marks are
 * held by record number apart from the page, and the rows' Marked flags are resynced after bulk
 * changes.
 */
#include "Browmain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "PREVDtTm.h"
#include "Platform.h"

namespace {

// Room for any field value as BFGetField copies it (C: size + 1, at most 256).
constexpr size_t kValueBuf = 264;

// Reads from the raw bytes BFGetField fills. The byte order is little-endian and fixed in the
// code: two bytes here, four in I32.
uint16_t U16(const uint8_t *v) { return static_cast<uint16_t>(v[0] | (v[1] << 8)); }
int32_t I32(const uint8_t *v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v[0]) | (static_cast<uint32_t>(v[1]) << 8) |
                              (static_cast<uint32_t>(v[2]) << 16) | (static_cast<uint32_t>(v[3]) << 24));
}
// Copies the ten bytes of an extended value into a zeroed long double, bit layout as it stands in
// the field buffer.
long double Ext(const uint8_t *v) {
  long double x = 0;
  std::memcpy(&x, v, 10);
  return x;
}

// Cell texts, captions and seek strings are kept to 255 characters.
std::string Cut255(std::string s) {
  if (s.size() > 255) s.resize(255);
  return s;
}

// Digits with the thousands separator every three places.
std::string GroupThousands(const std::string &digits, char sep) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    // `left` counts the digits still to come, and a separator follows each digit that has a
    // nonzero multiple of three after it: "1234567" with ',' becomes "1,234,567".
    const size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += sep;
  }
  return out;
}

// Fixed point with thousands separators: `precision` significant digits,
// `decimals` decimals; values with more integer digits than the precision
// fall back to the exponent form.
std::string FormatNumber(long double v, int precision, int decimals) {
  // NaN and infinities show as an empty cell.
  if (!std::isfinite(v)) return {};
  const plat::Separators &sep = plat::LocaleSeparators();
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (decimals > 18) decimals = 18;
  char buf[96];
  // The value is first rounded to `precision` significant digits through the %e form and read
  // back, so digits past the precision print as zeros: 1234.5678 at precision 6 becomes 1234.57.
  std::snprintf(buf, sizeof buf, "%.*Le", precision - 1, v);
  long double r = std::strtold(buf, nullptr);
  const long double a = std::fabs(r);
  // Example: 123456 at precision 4 reads back as 123500. floor(log10) + 1 is 6, which is more than
  // 4, so it prints as 1.235e+05 with the locale's decimal separator.
  if (a >= 1 && std::floor(std::log10(a)) + 1 > precision) {
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', sep.decimal);
    return s;
  }
  if (r == 0) r = 0;  // no "-0"
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, r);
  std::string s = buf;
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const size_t dot = s.find('.');
  std::string ip = dot == std::string::npos ? s : s.substr(0, dot);
  std::string fp = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  // A negative value that rounds to all zeros, such as -0.001 printed as "-0.00" at 2 decimals,
  // loses its minus sign.
  if (sign == "-" && std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '.'; }))
    sign.clear();
  // With ' ' for thousands and ',' for decimals, 1234.57 at 2 decimals gives "1 234,57".
  std::string out = sign + GroupThousands(ip, sep.thousands);
  if (!fp.empty()) out += sep.decimal + fp;
  return out;
}

// A cell's number back from its text (thousands separators and spaces
// dropped, either decimal separator); false for an empty text.
bool ParseCellNumber(const std::string &text, long double &out) {
  const plat::Separators &sep = plat::LocaleSeparators();
  std::string s;
  for (char c : text) {
    // Spaces and the byte \240 are dropped along with the locale's thousands separator. The
    // locale's decimal separator becomes '.', and a '.' that is not the thousands separator stays,
    // so "1 234,5" with ',' as decimal reads as 1234.5.
    if (c == sep.thousands || c == ' ' || c == '\240') continue;
    s += (c == sep.decimal) ? '.' : c;
  }
  if (s.empty()) return false;
  char *end = nullptr;
  out = std::strtold(s.c_str(), &end);
  // True when strtold takes at least one character; any text after the number is ignored.
  return end != s.c_str();
}

// Holds the table's read lock over one page fill or one scrolling step in
// shared mode: the rows read are one consistent state of the table, and the
// reads inside take no temporary read lock each (three lock operations per
// row otherwise). Other stations' writers wait at most that long. Nothing
// when this station already holds a lock on the table.
class TReadBracket {
 public:
  // Nothing is taken for a table with no file block, no network block or a lock-free network
  // block.
  explicit TReadBracket(TBFTable t) : t_(t) {
    const TFileBlock *fb = BFTableFb(t);
    if (!fb || !fb->net || fb->net->lockFree || fb->net->readLocked || fb->net->writeLocked) return;
    // The filer error from before the attempt is put back, so a refused lock leaves the caller's
    // error state unchanged. held_ tells the destructor whether to unlock.
    TFilerSavedError err;
    held_ = BFReadLock(t) == 0;
    err.Restore();  // without the lock the reads take their own
  }
  // Unlocks only what the constructor took, again keeping the caller's filer error as it was.
  ~TReadBracket() {
    if (!held_) return;
    TFilerSavedError err;
    BFUnlock(t_);
    err.Restore();
  }
  // Not copyable: a copy would unlock the table a second time.
  TReadBracket(const TReadBracket &) = delete;
  TReadBracket &operator=(const TReadBracket &) = delete;

 private:
  TBFTable t_;
  bool held_ = false;
};

}  // namespace

// ---- Construction
// ---------------------------------------------------------------------------

BFBrowser::BFBrowser(TBrowserHost &host) : host_(host) {}

// Kills both timers this class sets, so the host keeps no Refresh or Seek timer for it.
BFBrowser::~BFBrowser() {
  host_.KillTimer(TBrowTimer::Refresh);
  host_.KillTimer(TBrowTimer::Seek);
}

void BFBrowser::SetOptions(TGridOptions o) {
  // goEditing is stripped before the comparison, so asking only for it changes nothing and causes
  // no repaint.
  o &= ~static_cast<unsigned>(goEditing);  // no in-place editing exists
  if (o == options_) return;
  options_ = o;
  host_.Repaint();
}

// Counts the rows whose top is not below clientHeight_, including the last one that only partly
// fits; at least one row is counted. With a top strip of 20, rows of 19 with their line and a
// height of 100, the tops fall at 20, 39, 58, 77 and 96, so n is 5 and the fifth row is cut off.
// The result is capped at kMaxLinesCount.
int BFBrowser::Capacity() const {
  int y = (panelMode_ != 0 ? kPanelHeight : 0) + kHeaderHeight + kFixedGridLineWidth;
  int n = 0;
  do {
    y += kRowHeight + kGridLineWidth;
    ++n;
  } while (y <= clientHeight_);
  return std::min(n, kMaxLinesCount);
}

// ---- Columns
// ---------------------------------------------------------------------------------

void BFBrowser::AddColumn(TBFTable table, uint8_t item, int crossIndex, const std::string &caption) {
  auto c = std::make_unique<TColAtrib>();
  c->Table = table;
  c->Caption = Cut255(caption);
  c->Item = item;
  c->CrossIndex = crossIndex;
  // An item past the table's fields keeps the TColAtrib defaults for type and name, and a zero
  // type from the filer is ignored too.
  if (item < BFFieldCount(table)) {
    const char type = BFFieldType(table, item);
    if (type != 0) c->FieldType = type;
    c->FieldName = BFFieldName(table, item).substr(0, 10);
  }
  switch (c->FieldType) {
    case 'B':
    case 'D':
    case 'M':
    case 'T': c->Alignment = 2; break;
    case 'C': c->Alignment = 0; break;
    default: c->Alignment = 1; break;
  }
  // The width is the wider of the caption in the caption font and a sample of the widest expected
  // value in the grid font, plus eight grid line widths. A C field samples "e" repeated to its
  // declared size.
  const plat::Separators &sep = plat::LocaleSeparators();
  int sample = 0;
  switch (c->FieldType) {
    case 'B':
    case 'M':
      sample =
          std::max(host_.TextWidth(kTextYes, TBrowFont::Grid), host_.TextWidth(kTextNo, TBrowFont::Grid));
      c->HasValueList = true;
      // Entry 0 of this Yes/No list stands for a nonzero value (1) and entry 1 for zero;
      // FormatCell and SeekValueOf rely on that order.
      c->ValueList = {{kTextYes, {}, 1}, {kTextNo, {}, 0}};
      break;
    case 'C': sample = host_.TextWidth("e", TBrowFont::Grid) * BFFieldSize(table, item); break;
    case 'D':
      sample = host_.TextWidth(std::string("00") + sep.date + "00" + sep.date + "0000", TBrowFont::Grid);
      break;
    case 'E': sample = host_.TextWidth(std::string("-100000000") + sep.decimal, TBrowFont::Grid); break;
    case 'I': sample = host_.TextWidth("-00000", TBrowFont::Grid); break;
    case 'L': sample = host_.TextWidth("-0000000000", TBrowFont::Grid); break;
    case 'T':
      sample = host_.TextWidth(std::string("00") + sep.time + "00" + sep.time + "00", TBrowFont::Grid);
      break;
    case 'V': sample = host_.TextWidth("000", TBrowFont::Grid); break;
    case 'W': sample = host_.TextWidth("00000", TBrowFont::Grid); break;
    default: break;
  }
  c->Width = std::max(host_.TextWidth(c->Caption, TBrowFont::Caption), sample) + 8 * kGridLineWidth;
  cols_.push_back(std::move(c));
  // The empty seek field appended here keeps seek_[i] belonging to cols_[i].
  seek_.emplace_back();
}

// Widths of 5 or less are ignored. The caller must pass a valid column index.
void BFBrowser::SetColumnWidth(int col, int width) {
  if (width <= 5) return;
  cols_[static_cast<size_t>(col)]->Width = width;
  host_.Repaint();
}

void BFBrowser::SizeColumn(int col, int width) {
  // Out-of-range columns and widths of 1 or less are ignored.
  if (col < 0 || col >= ColumnCount() || width <= 1) return;
  cols_[static_cast<size_t>(col)]->Width = width;
  host_.Repaint();
}

// The indexes are clamped into the column range. The column, its seek field and each row's cached
// cell are then swapped together, so the page stays right without reading rows again; a row with
// too few cells is grown first.
void BFBrowser::ExchangeColumns(int a, int b) {
  const int last = ColumnCount() - 1;
  if (last < 0) return;
  a = std::clamp(a, 0, last);
  b = std::clamp(b, 0, last);
  if (a == b) return;
  std::swap(cols_[static_cast<size_t>(a)], cols_[static_cast<size_t>(b)]);
  std::swap(seek_[static_cast<size_t>(a)], seek_[static_cast<size_t>(b)]);
  for (auto &r : rows_) {
    const size_t need = static_cast<size_t>(std::max(a, b)) + 1;
    if (r->Cells.size() < need) r->Cells.resize(need);
    std::swap(r->Cells[static_cast<size_t>(a)], r->Cells[static_cast<size_t>(b)]);
  }
  host_.Repaint();
}

// Moving right, the block's first column is moved to target count times, each move pulling the
// rest of the block after it: first 1, count 2, target 4 turns ABCDEF into ACDEBF and then ADEBCF.
// Moving left, column first+i goes to target+i: first 3, count 2, target 0 gives DABCEF, then
// DEABCF.
void BFBrowser::MoveColumnBlock(int first, int count, int target) {
  const int n = ColumnCount();
  if (count < 1 || first < 0 || first + count > n || target < 0 || target >= n) return;
  if (target > first + count - 1) {
    for (int i = 0; i < count; ++i) MoveColumn(first, target);
  } else if (target < first) {
    for (int i = 0; i < count; ++i) MoveColumn(first + i, target + i);
  } else {
    return;  // inside the block itself
  }
  host_.Repaint();
}

// Rotates one element from `from` to `to` in the columns, the seek fields and every row's cells,
// shifting the elements between them by one. It does not repaint; MoveColumnBlock does.
void BFBrowser::MoveColumn(int from, int to) {
  if (from == to) return;
  auto move = [&](auto &v) {
    if (from < to) std::rotate(v.begin() + from, v.begin() + from + 1, v.begin() + to + 1);
    else std::rotate(v.begin() + to, v.begin() + from, v.begin() + from + 1);
  };
  move(cols_);
  move(seek_);
  for (auto &r : rows_) {
    if (r->Cells.size() < cols_.size()) r->Cells.resize(cols_.size());
    move(r->Cells);
  }
}

// Flags the browser table's columns that show a field of the current index's key and moves them to
// the left. Nothing is flagged when no index entry is chosen, the entry is kBFNoIndex or the table
// has no index set. Calculated 'X' columns are never key columns.
void BFBrowser::ComputeKeyColumns() {
  for (auto &c : cols_) c->KeyColumn = false;
  const int sel = index_.Committed() >= 0 ? index_.Committed() : index_.ItemIndex();
  if (sel < 0 || index_.Items()[static_cast<size_t>(sel)].IndexNo == kBFNoIndex) return;
  const uint8_t idx = BFGetIdx(Table);
  if (idx == kBFNoIndex) return;
  const std::string keys = BFIndexFields(Table, idx);
  // Key fields in reverse order, each one's columns moved to the front: the
  // key columns end up at the left in key order.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    const uint8_t field = static_cast<uint8_t>(*k);
    std::vector<TColAtrib *> match;
    for (auto &c : cols_)
      if (c->Table == Table && c->Item == field && c->FieldType != 'X') match.push_back(c.get());
    // Matches are moved last to first, so several columns of one field keep their order. With key
    // fields 3 then 5, field 5's columns go to the front first, and field 3's columns then land
    // before them.
    for (int m = static_cast<int>(match.size()) - 1; m >= 0; --m) {
      int at = 0;
      while (cols_[static_cast<size_t>(at)].get() != match[static_cast<size_t>(m)]) ++at;
      match[static_cast<size_t>(m)]->KeyColumn = true;
      MoveColumn(at, 0);
    }
  }
}

// ---- Index entries
// -----------------------------------------------------------------------------

void BFBrowser::AddIndex(uint8_t indexNo, const std::string &caption) {
  index_.Add(indexNo, Cut255(caption));
  EnabledIndex = true;
}

void BFBrowser::ClearIndexes() { index_.Clear(); }

bool BFBrowser::SelectIndex(uint8_t indexNo) {
  const int i = index_.Find(indexNo);
  if (i < 0) return false;
  IndexSelected(i);
  return true;
}

// Choosing the index the table already uses only commits the entry. Otherwise the table's index
// changes, the key columns are recomputed and an open seek panel is told. An active browser then
// refills its page around the current record and reselects its row, and the view scrolls back to
// the first column.
void BFBrowser::IndexSelected(int entry) {
  if (entry < 0 || entry >= index_.Count()) return;
  const uint8_t idx = index_.Items()[static_cast<size_t>(entry)].IndexNo;
  if (idx == BFGetIdx(Table)) {
    index_.Commit(entry);
    if (active_) host_.TakeFocus();
    return;
  }
  BFSetIdx(Table, idx);
  index_.Commit(entry);
  ComputeKeyColumns();
  if (panelMode_ == 2) host_.SeekPanelChanged();
  if (active_) {
    if (OnBeforeRefresh) OnBeforeRefresh(this);
    FillPage(true);
    if (OnRefresh) OnRefresh(this);
    SelectRow(row_, false, true);
  }
  ScrollToFirstColumn();
  if (active_) host_.TakeFocus();
}

void BFBrowser::NextIndex() {
  if (!EnabledIndex || index_.Count() == 0) return;
  // Starts from the committed entry, or the highlighted one, and wraps from the last entry to the
  // first.
  const int from = index_.Committed() >= 0 ? index_.Committed() : index_.ItemIndex();
  IndexSelected((from + 1) % index_.Count());
}

// ---- Lifecycle
// ---------------------------------------------------------------------------------

void BFBrowser::Close() {
  // Stops the timers and drops the columns, seek fields and index entries; the row objects and the
  // marks stay.
  active_ = false;
  StopRefreshTimer();
  host_.KillTimer(TBrowTimer::Seek);
  cols_.clear();
  seek_.clear();
  index_.Clear();
  gesture_ = false;
}

// Commits the index entry that matches the table's current index and computes the key columns.
// Only then does it mark the browser active, record its capacity in visibleRows_ for Resize to
// compare against, start the refresh timer and read the first page.
void BFBrowser::Open() {
  const uint8_t cur = BFGetIdx(Table);
  const int sel = index_.ItemIndex();
  if (sel < 0 || index_.Items()[static_cast<size_t>(sel)].IndexNo != cur) index_.Commit(index_.Find(cur));
  else index_.Commit(sel);
  ComputeKeyColumns();
  active_ = true;
  visibleRows_ = Capacity();
  StartRefreshTimer();
  ForcedRefresh(false);
  ScrollToFirstColumn();
}

void BFBrowser::Refresh() { ForcedRefresh(false); }

void BFBrowser::StartRefreshTimer() {
  // Runs only in network mode. A mode of 1 uses kRefreshPeriodSqlMs instead of kRefreshPeriodMs,
  // and refreshRunning_ lets StopRefreshTimer skip killing a timer it never set.
  if (BFNetMode() == 0) return;
  host_.SetTimer(TBrowTimer::Refresh, BFGetMode() == 1 ? kRefreshPeriodSqlMs : kRefreshPeriodMs, true);
  refreshRunning_ = true;
}

void BFBrowser::StopRefreshTimer() {
  if (refreshRunning_) host_.KillTimer(TBrowTimer::Refresh);
  refreshRunning_ = false;
}

void BFBrowser::TimerTick(TBrowTimer id) {
  switch (id) {
    case TBrowTimer::Refresh:
      if (active_ && refreshRunning_) RunRefresh(true, false);
      break;
    case TBrowTimer::Seek:
      // The Seek timer is killed before the seek runs, and the seek happens only while the seek
      // panel (mode 2) is still open.
      host_.KillTimer(TBrowTimer::Seek);
      if (panelMode_ == 2) Seek();
      break;
    case TBrowTimer::Drag: break;  // the view's
  }
}

// Unless forced, the page is read again only when BFChanged reports a change for one of the
// table's indexes (numbered from 1), or when the record count differs from knownCount_, which each
// fill stores. A filer error during the check stops the refresh timer and warns.
void BFBrowser::RunRefresh(bool fromTimer, bool forced) {
  if (!forced) {
    bool changed = false;
    const int keys = BFIndexCount(Table);
    for (int i = 1; i <= keys && !changed; ++i) {
      FilerReset();
      changed = BFChanged(Table, i);
      if (!FilerOk) {
        StopRefreshTimer();
        host_.ShowMessage(kMsgCriticalRefresh, kBrowMsgWarning, kBrowBtnOk);
        return;
      }
    }
    const int32_t count = BFRecCount(Table);
    if (!changed && count == knownCount_) return;
  }
  host_.SetHourglass(true);
  // A cursor on no record at all (both BOF and EOF) is put on the top record before the fill.
  if (BFBof(Table) && BFEof(Table)) BFTop(Table);
  if (OnBeforeRefresh) OnBeforeRefresh(this);
  FillPage(true);
  if (OnRefresh) OnRefresh(this);
  // With fromTimer, SelectRow passes nullptr to OnChangeRow, so a handler can tell a timer refresh
  // from a user move.
  SelectRow(row_, fromTimer, true);
  host_.Repaint();
  host_.SetHourglass(false);
}

void BFBrowser::ScrollToFirstColumn() {
  firstCol_ = 0;
  host_.Repaint();
}

void BFBrowser::SetFirstCol(int col) {
  // Clamped to the columns; with no columns it is 0.
  firstCol_ = std::clamp(col, 0, std::max(ColumnCount() - 1, 0));
  host_.Repaint();
}

void BFBrowser::SetPanelMode(int mode) {
  if (mode == panelMode_) return;
  panelMode_ = mode;
  // The panel's strip changes the row capacity.
  Resize(clientHeight_);
}

// ---- Rows
// --------------------------------------------------------------------------------------

bool BFBrowser::AddRow() {
  // Row objects past rowCount_ are reused before new ones are allocated, and FreeUnusedRows trims
  // them at the end of a fill.
  if (rowCount_ >= kMaxLinesCount) {
    host_.ShowMessage(kMsgRowCountMax, kBrowMsgError, kBrowBtnOk);
    return false;
  }
  if (static_cast<int>(rows_.size()) <= rowCount_) rows_.push_back(std::make_unique<TBrowRow>());
  ++rowCount_;
  return true;
}

bool BFBrowser::InsertRowTop() {
  if (!AddRow()) return false;
  // The new row is appended and rotated to index 0. The existing rows move down one, so row_ (when
  // set) and anchor_ follow them and stay on the same records.
  std::rotate(rows_.begin(), rows_.begin() + rowCount_ - 1, rows_.begin() + rowCount_);
  if (row_ >= 0) ++row_;
  ++anchor_;
  return true;
}

void BFBrowser::DropTopRow() {
  if (rowCount_ == 0) return;
  // The top row object is rotated to the end of the used rows and dropped from the count, and row_
  // and anchor_ shift up with the rows.
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.begin() + rowCount_);
  --rowCount_;
  --row_;
  --anchor_;
  atBeginning_ = false;
}

void BFBrowser::RotateUp() {
  if (rowCount_ == 0) return;
  // The top row object becomes the last used row, to be read again with the record below; the row
  // count stays the same.
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.begin() + rowCount_);
  --anchor_;
  atBeginning_ = false;  // row 0 now shows a later record
}

void BFBrowser::RotateDown() {
  if (rowCount_ == 0) return;
  // The last used row object becomes row 0, to be read again with the record above, and anchor_
  // moves with the shifted rows.
  std::rotate(rows_.begin(), rows_.begin() + rowCount_ - 1, rows_.begin() + rowCount_);
  ++anchor_;
}

void BFBrowser::FreeUnusedRows() { rows_.resize(static_cast<size_t>(rowCount_)); }

int32_t BFBrowser::RowRecNo(int row) {
  // An out-of-range row shows an error and gives 0, a record number SetMark ignores.
  if (row < 0 || row >= rowCount_) {
    host_.ShowMessage(kMsgRowOutOfRange, kBrowMsgError, kBrowBtnOk);
    return 0;
  }
  return rows_[static_cast<size_t>(row)]->RecNo;
}

// Formats one field's raw bytes as cell text; a C value is a length byte followed by its
// characters. Listed B and M columns show entry 0 for a nonzero first byte and entry 1 otherwise.
// Other listed columns compare the value with each entry, as text for D and T and as a number for
// the rest, and show the first match or nothing.
std::string BFBrowser::FormatCell(const TColAtrib &c, const uint8_t *v) const {
  if (c.FieldType == 'X') return kCalcCellText;
  if (c.HasValueList) {
    if (c.FieldType == 'B' || c.FieldType == 'M') {
      if (c.ValueList.size() < 2) return {};
      return v[0] != 0 ? c.ValueList[0].Text : c.ValueList[1].Text;
    }
    for (const TValueItem &e : c.ValueList) {
      bool eq = false;
      switch (c.FieldType) {
        case 'C': eq = std::string(reinterpret_cast<const char *>(v + 1), v[0]) == e.StrValue; break;
        case 'D': eq = DateText(U16(v)) == e.StrValue; break;
        case 'T': eq = TimeText(U16(v)) == e.StrValue; break;
        case 'E': eq = Ext(v) == e.NumValue; break;
        case 'I': eq = static_cast<int16_t>(U16(v)) == e.NumValue; break;
        case 'L': eq = I32(v) == e.NumValue; break;
        case 'V': eq = v[0] == e.NumValue; break;
        case 'W': eq = U16(v) == e.NumValue; break;
        default: break;
      }
      if (eq) return e.Text;
    }
    return {};
  }
  switch (c.FieldType) {
    case 'C': return std::string(reinterpret_cast<const char *>(v + 1), v[0]);
    case 'D': return DateText(U16(v));
    case 'E': return FormatNumber(Ext(v), c.Precision, c.Decimals);
    case 'I': return std::to_string(static_cast<int16_t>(U16(v)));
    case 'L': return std::to_string(I32(v));
    case 'T': return TimeText(U16(v));
    case 'V': return std::to_string(v[0]);
    case 'W': return std::to_string(U16(v));
    default:
      return {};  // a type no column of this system shows: OnReadCell may give a
                  // text
  }
}

// Reads row r from wherever the table cursor stands, so callers position the cursor first.
// OnReadCell may change each text before it is cut to 255 characters, and OnReadRow runs last,
// after the record number and mark are set.
void BFBrowser::ReadRow(int r) {
  TBrowRow &row = *rows_[static_cast<size_t>(r)];
  if (row.Cells.size() < cols_.size()) row.Cells.resize(cols_.size());
  uint8_t v[kValueBuf];
  for (size_t i = 0; i < cols_.size(); ++i) {
    const TColAtrib &c = *cols_[i];
    // Zeroed per column, so no bytes from the previous column remain.
    std::memset(v, 0, sizeof v);
    if (c.FieldType != 'X') BFGetField(c.Table, c.Item, v);
    std::string text = FormatCell(c, v);
    if (OnReadCell) OnReadCell(this, c, text);
    TBrowCell &cell = row.Cells[i];
    cell.Text = Cut255(std::move(text));
    cell.Relace = false;
    if (c.Table != Table) {
      // No record hook is installed: the related record counts as present
      // whenever the browser's table has a current record.
      bool relace = BFRecNo(Table) != 0;
      if (OnReadRelacCell) OnReadRelacCell(this, static_cast<int>(i), relace);
      cell.Relace = relace;
    }
  }
  row.RecNo = BFRecNo(Table);
  row.Marked = IsMarked(row.RecNo);
  row.Label.clear();
  if (OnReadRow) OnReadRow(this, r);
}

// Reads record rec's column texts as ReadRow would, except that a missing related record gives an
// empty text. The cursor then goes back to curRec_, also when rec cannot be reached.
bool BFBrowser::RecordTexts(int32_t rec, std::vector<std::string> &texts) {
  texts.clear();
  if (!GoRec(rec)) {
    if (curRec_ > 0) GoRec(curRec_);
    return false;
  }
  uint8_t v[kValueBuf];
  for (size_t i = 0; i < cols_.size(); ++i) {
    const TColAtrib &c = *cols_[i];
    std::memset(v, 0, sizeof v);
    if (c.FieldType != 'X') BFGetField(c.Table, c.Item, v);
    std::string text = FormatCell(c, v);
    if (OnReadCell) OnReadCell(this, c, text);
    if (c.Table != Table) {
      // A missing related record is shown without text: copied without it.
      bool relace = BFRecNo(Table) != 0;
      if (OnReadRelacCell) OnReadRelacCell(this, static_cast<int>(i), relace);
      if (!relace) text.clear();
    }
    texts.push_back(Cut255(std::move(text)));
  }
  if (curRec_ > 0) GoRec(curRec_);
  return true;
}

// ---- Position
// ----------------------------------------------------------------------------------

bool BFBrowser::GoRec(int32_t rec) { return rec > 0 && BFGo(Table, rec) == 0; }

// Puts the cursor on a readable record near where it stands and stores its number in curRec_. A
// deleted or rejected record gives way to the next one, else the previous, else the top; at EOF it
// gives way to the bottom. A position past the end or before the start steps back in, and if
// nothing is there the position is emptied. Negative filer results stop the refresh timer, and the
// result is true only when a nonzero record number comes out.
bool BFBrowser::FindCurrentRecord() {
  curRec_ = 0;
  if (BFBof(Table) && BFEof(Table)) return false;
  const int r = BFGo(Table, kBFCurrentRec);
  int s = 0;
  switch (r) {
    case 0: break;
    case kBFDeleted:
    case kBFReject:
      if (!BFEof(Table)) {
        s = BFNext(Table);
        if (s == 1) s = BFPrev(Table);
        if (s == 1) s = BFTop(Table);
      } else {
        s = BFBot(Table);
      }
      if (s < 0) {
        StopRefreshTimer();
        return false;
      }
      break;
    case kBFAfterEnd:
    case kBFBeforeStart:
      s = r == kBFAfterEnd ? BFPrev(Table) : BFNext(Table);
      if (s == 1) BFEmptyPos(Table);
      if (s < 0) {
        StopRefreshTimer();
        return false;
      }
      break;
    default:
      if (r < 0) StopRefreshTimer();
      return false;
  }
  curRec_ = BFRecNo(Table);
  return curRec_ != 0;
}

// One step of a fill loop: 0 moved, 1 the end; a step that fails
// kMaxFailedSteps times in a row counts as the end in that direction for this
// fill (the caller leaves the end flag alone so that a later move tries again).
int BFBrowser::Step(bool forward) {
  // Negative results are retried up to kMaxFailedSteps times; 0 and 1 are returned at once.
  for (int i = 0; i < kMaxFailedSteps; ++i) {
    const int s = forward ? BFNext(Table) : BFPrev(Table);
    if (s >= 0) return s;
  }
  return -1;
}

void BFBrowser::FillPage(bool full) {
  // One read lock covers the first fill and every retry.
  TReadBracket lock(Table);
  bool ok = FillPageOnce(full);
  // A go that failed (the record went away meanwhile): fill again from
  // wherever the cursor stands, a bounded number of times.
  for (int i = 0; !ok && i < kMaxFillRestarts; ++i) ok = FillPageOnce(true);
  // Every try failed: the rows read so far stay, and row_ is pulled back inside them.
  if (!ok) {
    if (row_ >= rowCount_) row_ = rowCount_ - 1;
    state_ = TBrowState::Idle;
    host_.UpdateScrollBars();
  }
}

// Builds the page around curRec_. b is the row the current record should end on: row_, but at most
// n - 2, so it is never put on the last, partly visible row. A full fill empties the page and
// starts from the record FindCurrentRecord finds; a fill that is not full keeps the rows it has
// and continues below curRec_.
bool BFBrowser::FillPageOnce(bool full) {
  const int n = Capacity();
  int b = row_;
  state_ = TBrowState::Filling;
  if (b >= n - 1) b = n - 2;
  if (full) {
    atBeginning_ = false;
    atEnd_ = false;
    rowCount_ = 0;
    // No current record: an empty page, both ends reached and no row selected.
    if (!FindCurrentRecord()) {
      row_ = -1;
      atBeginning_ = true;
      atEnd_ = true;
      FreeUnusedRows();
      host_.UpdateScrollBars();
      knownCount_ = BFRecCount(Table);
      state_ = TBrowState::Idle;
      return true;
    }
    AddRow();
    row_ = 0;
    ReadRow(0);
    // Records above are inserted at the top until the current record sits at row b or the
    // beginning is reached. With b = 3 the loop stops at four rows, the current one at index 3;
    // with row_ = -1 it adds none.
    while (!atBeginning_ && rowCount_ <= std::max(b, 0) && rowCount_ < n) {
      const int s = Step(false);
      if (s == 0) {
        if (!InsertRowTop()) break;
        ReadRow(0);
      } else if (s == 1) {
        atBeginning_ = true;
      } else {
        break;
      }
    }
  }
  // Back to the current record to read downwards.
  if (!GoRec(curRec_)) return false;
  while (!atEnd_ && rowCount_ < n) {
    const int s = Step(true);
    if (s == 0) {
      if (!AddRow()) break;
      ReadRow(rowCount_ - 1);
    } else if (s == 1) {
      atEnd_ = true;
    } else {
      break;
    }
  }
  if (rowCount_ < n && !atBeginning_ && atEnd_) {
    // The end of the table came first: fill the page from above.
    if (!GoRec(rows_[0]->RecNo)) return false;
    while (rowCount_ < n && !atBeginning_) {
      const int s = Step(false);
      if (s == 0) {
        if (!InsertRowTop()) break;
        ReadRow(0);
      } else if (s == 1) {
        atBeginning_ = true;
      } else {
        break;
      }
    }
  }
  FreeUnusedRows();
  // Reached when the table's end made the page fill from above, as in GoLast. With n = 10 the last
  // record first sits at row 8; one more record above pushes it to row 9, and dropping the top row
  // brings it back to row 8 with the cut-off strip left empty.
  if (row_ == n - 1) {
    DropTopRow();  // the current row is never the cut-off row
    atEnd_ = true;
  }
  if (!GoRec(curRec_)) return false;
  // knownCount_ is what RunRefresh compares the record count with.
  knownCount_ = BFRecCount(Table);
  host_.UpdateScrollBars();
  state_ = TBrowState::Idle;
  return true;
}

void BFBrowser::SelectRow(int r, bool fromTimer, bool force) {
  // Unless forced or called from the timer, selecting the row that is already current does
  // nothing.
  if (r == row_ && !fromTimer && !force) return;
  // An empty page has no row to select (and nothing to report).
  if (r < 0 || r >= rowCount_) return;
  const int32_t rec = rows_[static_cast<size_t>(r)]->RecNo;
  // A fill or a scrolling step has just gone there under its read lock.
  if (BFRecNo(Table) != rec && !GoRec(rec)) return;
  const int old = row_;
  row_ = r;
  curRec_ = rec;
  // Only the old and the new row are repainted.
  if (old >= 0 && old < rowCount_ && old != r) host_.RepaintRow(old);
  host_.RepaintRow(r);
  host_.UpdateScrollBars();
  if (OnChangeRow) OnChangeRow(fromTimer ? nullptr : this);
}

// Inside the page it only moves the selection. From the last whole row of a full page it scrolls
// by one: the cursor starts at the cut-off row's record, and the next record is read into the top
// row object rotated to the bottom. The read lock is released before the repaint and the row
// change event.
void BFBrowser::RowDown() {
  if (rowCount_ == 0 || row_ < 0) return;
  const int n = Capacity();
  if (row_ < rowCount_ - 2) {
    MoveTo(row_ + 1);
    return;
  }
  if (row_ != rowCount_ - 2) return;  // the last row: nothing below on this page
  // A page that is not full has no cut-off row, so its last row can take the selection.
  if (rowCount_ < n) {
    MoveTo(rowCount_ - 1);
    return;
  }
  std::optional<TReadBracket> lock(std::in_place, Table);  // not over the row change event
  if (!GoRec(rows_[static_cast<size_t>(rowCount_ - 1)]->RecNo)) return;
  const int s = BFNext(Table);
  if (s < 0) {
    GoRec(curRec_);
    return;
  }
  // After the rotation the cut-off row's record sits at row_, which keeps its index, so the
  // selection moves down one record.
  RotateUp();
  ReadRow(rowCount_ - 1);
  if (s == 1) {
    --rowCount_;  // the re-read last record again; the strip below is cleared
    atEnd_ = true;
  }
  GoRec(rows_[static_cast<size_t>(row_)]->RecNo);
  lock.reset();
  host_.Repaint();
  host_.UpdateScrollBars();
  SelectRow(row_, false, true);
}

// At row 0 and not at the beginning, the record above the top row is read into the last row
// object, which is rotated to the top. row_ stays 0 and now shows that record.
void BFBrowser::RowUp() {
  if (rowCount_ == 0 || row_ < 0) return;
  if (row_ > 0) {
    MoveTo(row_ - 1);
    return;
  }
  if (atBeginning_) return;
  std::optional<TReadBracket> lock(std::in_place, Table);
  if (!GoRec(rows_[0]->RecNo)) return;
  const int s = BFPrev(Table);
  if (s != 0) {
    if (s == 1) atBeginning_ = true;
    GoRec(curRec_);
    return;
  }
  // Every row in use is whole: one more row keeps the last record.
  if (rowCount_ < Capacity()) AddRow();
  RotateDown();
  ReadRow(0);
  lock.reset();
  atEnd_ = false;
  host_.Repaint();
  SelectRow(0, false, true);
}

// A page that is not full only moves to its last row. Otherwise the cut-off row's record becomes
// the new top row, because row_ = 0 makes the fill put the cursor's record there. The old row
// index is restored afterwards, clamped to the new rows.
void BFBrowser::PageDown() {
  if (rowCount_ == 0 || row_ < 0) return;
  const int n = Capacity();
  if (rowCount_ < n) {
    MoveTo(rowCount_ - 1);
    return;
  }
  if (!GoRec(rows_[static_cast<size_t>(rowCount_ - 1)]->RecNo)) return;
  const int saved = row_;
  row_ = 0;
  if (OnBeforeRefresh) OnBeforeRefresh(this);
  FillPage(true);
  row_ = std::min(saved, rowCount_ - 1);
  if (row_ >= 0) GoRec(rows_[static_cast<size_t>(row_)]->RecNo);
  if (OnRefresh) OnRefresh(this);
  SelectRow(row_, false, true);
  host_.Repaint();
}

// Otherwise the cursor goes to the record above the top row, and row_ is set to the last whole row
// (the last row when atEnd_ is set). The fill puts that record at the bottom, so the new page ends
// just above the old one, and the old row index is restored afterwards.
void BFBrowser::PageUp() {
  if (rowCount_ == 0 || row_ < 0) return;
  if (atBeginning_) {
    MoveTo(0);
    return;
  }
  if (!GoRec(rows_[0]->RecNo)) return;
  if (BFPrev(Table) == 1) {
    atBeginning_ = true;
    GoRec(curRec_);
    MoveTo(0);
    return;
  }
  const int saved = row_;
  row_ = atEnd_ ? rowCount_ - 1 : rowCount_ - 2;
  if (OnBeforeRefresh) OnBeforeRefresh(this);
  FillPage(true);
  row_ = std::min(saved, rowCount_ - 1);
  if (row_ >= 0) GoRec(rows_[static_cast<size_t>(row_)]->RecNo);
  atEnd_ = false;
  if (OnRefresh) OnRefresh(this);
  SelectRow(row_, false, true);
  host_.Repaint();
}

// Not at the beginning: the cursor goes to the top record, and the page is filled downward from
// row 0.
void BFBrowser::GoFirst() {
  if (atBeginning_) {
    MoveTo(0);
    return;
  }
  if (BFTop(Table) != 0) {
    GoRec(curRec_);
    return;
  }
  row_ = 0;
  if (OnBeforeRefresh) OnBeforeRefresh(this);
  FillPage(true);
  atBeginning_ = true;
  if (OnRefresh) OnRefresh(this);
  SelectRow(row_, false, true);
  host_.Repaint();
}

// A page at the table's end that is not full only selects its last row. Otherwise row_ = n is
// clamped by the fill to n - 2, and the page fills from above as traced in FillPageOnce.
void BFBrowser::GoLast() {
  const int n = Capacity();
  if (atEnd_ && rowCount_ < n) {
    MoveTo(rowCount_ - 1);
    return;
  }
  if (BFBot(Table) != 0) {
    GoRec(curRec_);
    return;
  }
  row_ = n;  // the fill puts it on the last whole row
  if (OnBeforeRefresh) OnBeforeRefresh(this);
  FillPage(true);
  atEnd_ = true;
  if (OnRefresh) OnRefresh(this);
  SelectRow(row_, false, true);
  host_.Repaint();
}

// Stores the new height and fits the page to the new capacity; an inactive browser only records
// it. Shrinking drops rows from the bottom, and first from the top when the current row would land
// on or past the new cut-off row. Growing reads more rows below.
void BFBrowser::Resize(int clientHeight) {
  clientHeight_ = clientHeight;
  const int n = Capacity();
  const int m = visibleRows_;
  if (!active_) {
    visibleRows_ = n;
    host_.Repaint();
    return;
  }
  if (n < m && rowCount_ > 0) {
    if (row_ >= n - 1) {
      // Keep the current row on a whole row: the rows above it scroll away.
      const int k = std::min(row_ - n + 2, rowCount_);
      for (int i = 0; i < k; ++i) RotateUp();
      rowCount_ -= k;
      row_ = std::max(n - 2, 0);
      atBeginning_ = false;
    }
    if (rowCount_ > n) {
      rowCount_ = n;
      atEnd_ = false;
    }
    FreeUnusedRows();
  } else if (n > m && rowCount_ > 0) {
    // The last row is taken as current for a fill that is not full, so reading continues below the
    // page. The record that was current is looked up again afterwards and selected.
    const int32_t keep = curRec_;
    curRec_ = rows_[static_cast<size_t>(rowCount_ - 1)]->RecNo;
    row_ = rowCount_ - 1;
    {
      TReadBracket lock(Table);
      // Falls back to a full fill.
      if (!FillPageOnce(false)) FillPage(true);
    }
    for (int i = 0; i < rowCount_; ++i) {
      if (rows_[static_cast<size_t>(i)]->RecNo == keep) {
        row_ = i;
        break;
      }
    }
    curRec_ = row_ >= 0 && row_ < rowCount_ ? rows_[static_cast<size_t>(row_)]->RecNo : 0;
    GoRec(curRec_);
    // As in FillPageOnce, the current row is kept off the cut-off row.
    if (row_ == n - 1) {
      DropTopRow();
      atEnd_ = true;
    }
  }
  host_.UpdateScrollBars();
  // The capacity the next Resize compares against.
  visibleRows_ = n;
  host_.Repaint();
}

// ---- Seek
// -------------------------------------------------------------------------------------

bool BFBrowser::CanSeek() const {
  // Seeking needs EnabledSeek, a committed entry with a real index and at least one key column.
  if (!EnabledSeek) return false;
  const int sel = index_.Committed();
  if (sel < 0 || index_.Items()[static_cast<size_t>(sel)].IndexNo == kBFNoIndex) return false;
  return std::any_of(cols_.begin(), cols_.end(), [](const auto &c) { return c->KeyColumn; });
}

void BFBrowser::OpenSeekPanel() {
  if (!CanSeek()) return;
  // Every seek field is emptied. Panel mode 2 changes the capacity through Resize before
  // OnEnterSeek runs.
  for (auto &f : seek_) f = TSeekField{};
  SetPanelMode(2);
  if (OnEnterSeek) OnEnterSeek(this);
}

void BFBrowser::CloseSeekPanel() {
  host_.KillTimer(TBrowTimer::Seek);
  SetPanelMode(0);
}

const TSeekField &BFBrowser::SeekFieldOf(int col) const { return seek_[static_cast<size_t>(col)]; }

// Stores the value and, unless SeekFieldEntered is filling fields, schedules a seek after
// kSeekDelayMs for TimerTick to run. An empty C text or a zero D or T value counts as empty and
// schedules nothing.
void BFBrowser::SeekFieldChanged(int col, const TSeekField &value) {
  seek_[static_cast<size_t>(col)] = value;
  if (fillingSeek_) return;
  const char type = cols_[static_cast<size_t>(col)]->FieldType;
  bool empty = value.Empty;
  if (type == 'C' && value.Text.empty()) empty = true;
  if ((type == 'D' || type == 'T') && value.Number == 0) empty = true;
  if (!empty) host_.SetTimer(TBrowTimer::Seek, kSeekDelayMs, false);
}

// When the user enters column col's seek field, the key columns to its left take the current row's
// cell texts, parsed for number and time types; list columns and dates are left alone.
// fillingSeek_ keeps these changes from scheduling seeks.
void BFBrowser::SeekFieldEntered(int col) {
  if (row_ < 0 || row_ >= rowCount_) return;
  fillingSeek_ = true;
  const TBrowRow &r = *rows_[static_cast<size_t>(row_)];
  for (int c = 0; c < col && c < ColumnCount(); ++c) {
    const TColAtrib &a = *cols_[static_cast<size_t>(c)];
    if (!a.KeyColumn || a.HasValueList) continue;
    const std::string &text =
        static_cast<size_t>(c) < r.Cells.size() ? r.Cells[static_cast<size_t>(c)].Text : std::string();
    TSeekField f;
    switch (a.FieldType) {
      case 'C':
        f.Text = text;
        f.Empty = text.empty();
        break;
      case 'E':
      case 'I':
      case 'L':
      case 'V':
      case 'W': f.Empty = !ParseCellNumber(text, f.Number); break;
      case 'T': {
        const uint32_t t = ParseTime(text);
        f.Empty = t == kInvalidTime;
        f.Number = f.Empty ? 0 : t;
        break;
      }
      default: continue;  // dates keep their content
    }
    SeekFieldChanged(c, f);
  }
  fillingSeek_ = false;
}

void BFBrowser::SeekFieldLeft() {
  host_.KillTimer(TBrowTimer::Seek);
  Seek();
}

// The value of key field `field` (key position keyPos, 0-based) from its key
// column's seek field: given = false when the field holds nothing. Fields
// that no key column shows are taken from the current record.
bool BFBrowser::SeekValueOf(int keyPos, uint8_t field, uint8_t *raw, bool &given) {
  given = false;
  std::memset(raw, 0, kBFSeekValueSize);
  int col = -1;
  // Searched from the right, so the rightmost key column of the field is used when several show
  // it.
  for (int c = ColumnCount() - 1; c >= 0; --c) {
    const TColAtrib &a = *cols_[static_cast<size_t>(c)];
    if (a.KeyColumn && a.Table == Table && a.Item == field) {
      col = c;
      break;
    }
  }
  const char ftype = BFFieldType(Table, field);
  if (col < 0) {
    // No current record: the field stays not given and the seek goes on.
    if (BFRecNo(Table) == 0) return true;
    uint8_t v[kValueBuf] = {};
    // Only a failed field read makes the result false, which stops Seek.
    if (BFGetField(Table, field, v) < 0) return false;
    std::memcpy(raw, v, kBFSeekValueSize);
    given = true;
    return true;
  }
  const TColAtrib &a = *cols_[static_cast<size_t>(col)];
  const TSeekField &f = seek_[static_cast<size_t>(col)];
  TBFSeekValue val;
  if (a.HasValueList) {
    if (f.ListIndex < 0 || f.ListIndex >= static_cast<int>(a.ValueList.size())) return true;
    const TValueItem &e = a.ValueList[static_cast<size_t>(f.ListIndex)];
    switch (a.FieldType) {
      // Entry 0 of a Yes/No list stands for 1.
      case 'B': val = TBFSeekValue::Int(f.ListIndex == 0 ? 1 : 0); break;
      case 'C': val = TBFSeekValue::Str(e.StrValue); break;
      case 'D': val = TBFSeekValue::Int(ParseDate(e.StrValue)); break;
      case 'T': val = TBFSeekValue::Int(static_cast<int32_t>(ParseTime(e.StrValue))); break;
      case 'E': val = TBFSeekValue::Ext(e.NumValue); break;
      default: val = TBFSeekValue::Int(static_cast<int32_t>(std::llround(e.NumValue))); break;
    }
  } else {
    switch (a.FieldType) {
      case 'C': {
        if (f.Empty || f.Text.empty()) return true;
        std::string s = f.Text;
        // OnSeek may rewrite the text, told the 1-based key position; a text it empties counts as
        // not given.
        if (OnSeek) OnSeek(this, static_cast<uint8_t>(keyPos + 1), s);
        if (s.empty()) return true;
        val = TBFSeekValue::Str(Cut255(s));
        break;
      }
      case 'D':
      case 'T':
        if (f.Empty || f.Number == 0) return true;
        val = TBFSeekValue::Int(static_cast<int32_t>(f.Number));
        break;
      case 'E':
        if (f.Empty) return true;
        val = TBFSeekValue::Ext(f.Number);
        break;
      default:
        if (f.Empty) return true;
        val = TBFSeekValue::Int(static_cast<int32_t>(std::llround(f.Number)));
        break;
    }
  }
  // SetBFSeekPtr writes the raw key value, and its result becomes `given`.
  given = SetBFSeekPtr(val, raw, ftype);
  return true;
}

// Seeks the committed index's key from the seek fields. The last given key field sets how many key
// fields take part, and an empty one before it gets the current record's value. A result other
// than a next, prefix or exact match changes nothing.
void BFBrowser::Seek() {
  const int sel = index_.Committed();
  if (sel < 0 || index_.Items()[static_cast<size_t>(sel)].IndexNo == kBFNoIndex) return;
  const uint8_t idx = BFGetIdx(Table);
  if (idx == kBFNoIndex) return;
  const std::string keys = BFIndexFields(Table, idx);
  std::vector<std::array<uint8_t, kBFSeekValueSize>> vals(keys.size());
  std::vector<bool> given(keys.size(), false);
  int last = -1;
  for (size_t k = 0; k < keys.size(); ++k) {
    bool g = false;
    if (!SeekValueOf(static_cast<int>(k), static_cast<uint8_t>(keys[k]), vals[k].data(), g)) return;
    given[k] = g;
    if (g) last = static_cast<int>(k);
  }
  if (last < 0) return;
  // An empty key field before a given one takes the current record's value
  // (what the seek panel puts there when the user enters a later field), so
  // every value is matched against its own key field.
  for (int k = 0; k < last; ++k) {
    if (given[static_cast<size_t>(k)]) continue;
    uint8_t v[kValueBuf] = {};
    if (BFRecNo(Table) != 0) BFGetField(Table, static_cast<uint8_t>(keys[static_cast<size_t>(k)]), v);
    std::memcpy(vals[static_cast<size_t>(k)].data(), v, kBFSeekValueSize);
  }
  // Values are pushed in key order and then searched over last + 1 key fields.
  for (int k = 0; k <= last; ++k) BFPushSeek(vals[static_cast<size_t>(k)].data());
  int32_t found = 0;
  const int q = BFSeekPushed(Table, last + 1, kBFMatchNext, &found);
  if (q != kBFMatchNext && q != kBFMatchPrefix && q != kBFMatchExact) return;
  if (row_ >= 0 && row_ < rowCount_ && rows_[static_cast<size_t>(row_)]->RecNo == found) return;
  for (int r = 0; r < rowCount_; ++r) {
    if (rows_[static_cast<size_t>(r)]->RecNo != found) continue;
    // Found on the last row: the selection goes to the row above and RowDown takes it from there,
    // so a full page scrolls rather than selecting the cut-off row.
    if (r == rowCount_ - 1 && r > 0) {
      row_ = r - 1;
      curRec_ = rows_[static_cast<size_t>(row_)]->RecNo;
      GoRec(curRec_);
      RowDown();
      host_.Repaint();
    } else {
      SelectRow(r, false, true);
    }
    return;
  }
  // Not on the page: the page is filled again around the cursor's record.
  if (OnBeforeRefresh) OnBeforeRefresh(this);
  FillPage(true);
  if (OnRefresh) OnRefresh(this);
  SelectRow(row_, false, true);
  host_.Repaint();
}

// ---- Marking
// ----------------------------------------------------------------------------------

bool BFBrowser::RowMarked(int row) const {
  return row >= 0 && row < rowCount_ && rows_[static_cast<size_t>(row)]->Marked;
}

// Record 0 is ignored. marked_ keeps the order the records were marked in and markedSet_ serves
// lookups, and both change together. Marking past kMarkLimit gives false, and unmarking an
// unmarked record does nothing.
bool BFBrowser::SetMark(int32_t rec, bool v) {
  if (rec == 0) return true;
  if (v) {
    if (IsMarked(rec)) return true;
    if (static_cast<int>(marked_.size()) >= kMarkLimit) return false;
    marked_.push_back(rec);
    markedSet_.insert(rec);
  } else if (markedSet_.erase(rec) != 0) {
    marked_.erase(std::find(marked_.begin(), marked_.end(), rec));
  }
  return true;
}

// Brings each page row's Marked flag in line with the marks after bulk changes.
void BFBrowser::SyncRowMarks() {
  for (int r = 0; r < rowCount_; ++r)
    rows_[static_cast<size_t>(r)]->Marked = IsMarked(rows_[static_cast<size_t>(r)]->RecNo);
}

void BFBrowser::LimitMessage() {
  // The first "%d" in the message takes kMarkLimit.
  std::string s = kMsgMarkLimit;
  const size_t at = s.find("%d");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(kMarkLimit));
  host_.ShowMessage(s, kBrowMsgInformation, kBrowBtnOk);
}

void BFBrowser::MarkRecordsRaised(int oldCount, bool limitHit) {
  // Reports the count change to OnChangeMarkRecCount, repaints the mark counter in panel mode 1,
  // and shows the limit message when a mark failed.
  if (OnChangeMarkRecCount) OnChangeMarkRecCount(oldCount, static_cast<int>(marked_.size()));
  if (panelMode_ == 1) host_.RepaintMarkCounter();
  if (limitHit) LimitMessage();
}

void BFBrowser::MarkOne(int row, bool v) {
  if (!EnabledMarked || row < 0 || row >= rowCount_) return;
  const int old = static_cast<int>(marked_.size());
  TBrowRow &r = *rows_[static_cast<size_t>(row)];
  const bool ok = SetMark(r.RecNo, v);
  r.Marked = IsMarked(r.RecNo);
  host_.RepaintRow(row);
  MarkRecordsRaised(old, !ok);
}

void BFBrowser::MarkInsert() {
  if (!EnabledMarked || row_ < 0 || row_ >= rowCount_) return;
  MarkOne(row_, !rows_[static_cast<size_t>(row_)]->Marked);
}

void BFBrowser::MarkGestureStart() {
  if (!EnabledMarked || row_ < 0 || row_ >= rowCount_) return;
  // The gesture's value is the opposite of the anchor row's mark, so a gesture started on a marked
  // row unmarks. anchor_ is a row index that InsertRowTop, DropTopRow and the rotations keep on
  // the anchor's record as the page scrolls.
  gesture_ = true;
  anchor_ = row_;
  dragRow_ = row_;
  gestureValue_ = !rows_[static_cast<size_t>(row_)]->Marked;
}

void BFBrowser::MarkGestureEnd() { gesture_ = false; }

void BFBrowser::MarkShiftDown() {
  if (!gesture_) {
    RowDown();
    return;
  }
  // With anchor 5 and a value of true, MarkShiftDown from row 5 marks 5, moves, and marks 6.
  // MarkShiftUp from 6 then sets 6 back and moves to 5, which keeps its mark.
  const int32_t before = curRec_;
  // Back towards the anchor the row left is undone; leaving the anchor
  // itself, it gets the gesture's value as the rows reached do.
  if (row_ < anchor_) MarkOne(row_, !gestureValue_);
  else if (row_ == anchor_) MarkOne(row_, gestureValue_);
  RowDown();
  // Marked only when the move reached another record.
  if (curRec_ != before) MarkOne(row_, gestureValue_);
}

void BFBrowser::MarkShiftUp() {
  if (!gesture_) {
    RowUp();
    return;
  }
  const int32_t before = curRec_;
  if (row_ > anchor_) MarkOne(row_, !gestureValue_);
  else if (row_ == anchor_) MarkOne(row_, gestureValue_);
  RowUp();
  if (curRec_ != before) MarkOne(row_, gestureValue_);
}

// Sets the gesture's value on the rows passed over. These are the rows from the current row to the
// page's end before the move, then the rows from the old last row's record to the new current row
// after it.
void BFBrowser::MarkShiftPageDown() {
  if (!gesture_ || !EnabledMarked || row_ < 0) {
    PageDown();
    return;
  }
  std::vector<int32_t> passed;
  for (int r = row_; r < rowCount_; ++r) passed.push_back(rows_[static_cast<size_t>(r)]->RecNo);
  const int32_t q = rows_[static_cast<size_t>(rowCount_ - 1)]->RecNo;
  PageDown();
  int qi = -1;
  for (int r = 0; r < rowCount_; ++r)
    if (rows_[static_cast<size_t>(r)]->RecNo == q) qi = r;
  if (qi >= 0)
    for (int r = qi; r <= row_; ++r) passed.push_back(rows_[static_cast<size_t>(r)]->RecNo);
  const int old = static_cast<int>(marked_.size());
  bool limit = false;
  for (int32_t rec : passed)
    if (!SetMark(rec, gestureValue_)) limit = true;
  SyncRowMarks();
  host_.Repaint();
  MarkRecordsRaised(old, limit);
}

void BFBrowser::MarkShiftPageUp() {
  // As MarkShiftPageDown, upwards: the rows from the top to the current row, then the rows from
  // the new current row to where the old top record landed.
  if (!gesture_ || !EnabledMarked || row_ < 0) {
    PageUp();
    return;
  }
  std::vector<int32_t> passed;
  for (int r = 0; r <= row_; ++r) passed.push_back(rows_[static_cast<size_t>(r)]->RecNo);
  const int32_t p = rows_[0]->RecNo;
  PageUp();
  int pi = -1;
  for (int r = 0; r < rowCount_; ++r)
    if (rows_[static_cast<size_t>(r)]->RecNo == p) pi = r;
  if (pi >= 0)
    for (int r = row_; r <= pi; ++r) passed.push_back(rows_[static_cast<size_t>(r)]->RecNo);
  const int old = static_cast<int>(marked_.size());
  bool limit = false;
  for (int32_t rec : passed)
    if (!SetMark(rec, gestureValue_)) limit = true;
  SyncRowMarks();
  host_.Repaint();
  MarkRecordsRaised(old, limit);
}

// The range from the anchor to row takes the gesture's value, and rows of the previous range
// outside it take the opposite. With anchor 2, previous drag row 6 and row 4 now, rows 5 and 6 are
// set back and rows 2 to 4 are set. Only failures on the new range count toward the limit message.
void BFBrowser::MarkDragTo(int row) {
  if (!gesture_ || !EnabledMarked || rowCount_ == 0) return;
  row = std::clamp(row, 0, rowCount_ - 1);
  const int lo = std::min(anchor_, row), hi = std::max(anchor_, row);
  const int plo = std::min(anchor_, dragRow_), phi = std::max(anchor_, dragRow_);
  const int old = static_cast<int>(marked_.size());
  bool limit = false;
  for (int r = std::max(plo, 0); r <= std::min(phi, rowCount_ - 1); ++r)
    if (r < lo || r > hi) SetMark(rows_[static_cast<size_t>(r)]->RecNo, !gestureValue_);
  for (int r = std::max(lo, 0); r <= std::min(hi, rowCount_ - 1); ++r)
    if (!SetMark(rows_[static_cast<size_t>(r)]->RecNo, gestureValue_)) limit = true;
  dragRow_ = row;
  SyncRowMarks();
  host_.Repaint();
  MarkRecordsRaised(old, limit);
}

// Marks from the current row to the page's end, then walks the table from the last page row with
// BFNext until the end or the limit. The cursor returns to curRec_ at the end.
void BFBrowser::MarkToEnd() {
  if (!EnabledMarked || row_ < 0 || row_ >= rowCount_) return;
  host_.SetHourglass(true);
  const int old = static_cast<int>(marked_.size());
  bool limit = false;
  for (int r = row_; r < rowCount_ && !limit; ++r)
    if (!SetMark(rows_[static_cast<size_t>(r)]->RecNo, true)) limit = true;
  if (!limit && GoRec(rows_[static_cast<size_t>(rowCount_ - 1)]->RecNo)) {
    while (BFNext(Table) == 0) {
      if (!SetMark(BFRecNo(Table), true)) {
        limit = true;
        break;
      }
    }
  }
  SyncRowMarks();
  host_.Repaint();
  if (OnChangeMarkRecCount) OnChangeMarkRecCount(old, static_cast<int>(marked_.size()));
  if (panelMode_ == 1) host_.RepaintMarkCounter();
  if (limit) LimitMessage();
  GoRec(curRec_);
  host_.SetHourglass(false);
}

void BFBrowser::UnmarkAll() {
  // Clears the page flags and both mark stores, and tells OnChangeMarkRecCount the old count and
  // 0.
  if (marked_.empty()) return;
  for (auto &r : rows_) r->Marked = false;
  host_.Repaint();
  const int old = static_cast<int>(marked_.size());
  marked_.clear();
  markedSet_.clear();
  if (OnChangeMarkRecCount) OnChangeMarkRecCount(old, 0);
  if (panelMode_ == 1) host_.RepaintMarkCounter();
}
