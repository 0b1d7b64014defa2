// The data browser grid's model (BFBrowser): one table of the table layer
// shown page by page in the order of its current index, with a small cache
// of the rows on the screen, seeking by key values, marking of records and
// an automatic refresh when another station changes the table.
//
// No toolkit here. Timers, repaint requests, the hourglass cursor, message
// boxes and text widths go through TBrowserHost, which the Qt view
// implements (and the tests fake with a clock they advance). The view turns
// keys and mouse gestures into the operations below (RowDown, PageUp,
// MarkInsert, ...), draws from the row cache and owns the seek fields'
// widgets; the model keeps their values.
//
// Cursor discipline: every operation that reads elsewhere ends with the
// table's cursor on the current row's record, so the application can read
// the current record from the table at any time.
//
// Texts (captions, cells, messages) are code page 1250, as in the table
// layer; the view converts them at the edge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bfbase.h"

class BFBrowser;

// ---- What the view provides
// -----------------------------------------------------------

enum class TBrowTimer : int {
  Refresh = 1,  // automatic refresh, periodic
  Seek = 2,     // seek delay, single shot
  Drag = 3,     // auto-scroll while dragging rows (the view's)
};

enum class TBrowFont : int {
  Caption = 0,  // "System" at size 10: column captions when a column's width is chosen
  Grid = 1,     // the browser's own font
};

// Message kinds and buttons of the message dialog.
enum : int { kBrowMsgWarning = 0, kBrowMsgError = 1, kBrowMsgInformation = 2, kBrowMsgConfirm = 3 };
enum : int { kBrowBtnOk = 1 << 2 };

class TBrowserHost {
 public:
  virtual ~TBrowserHost() = default;
  // Arms (or re-arms) a timer; the host calls BFBrowser::TimerTick(id) when
  // it expires, every ms milliseconds while repeat, once otherwise.
  virtual void SetTimer(TBrowTimer id, int ms, bool repeat) = 0;
  virtual void KillTimer(TBrowTimer id) = 0;
  // Repaint requests: the whole control, one row of the cache, the marked
  // counter of the index panel, the scroll bars from the position state.
  virtual void Repaint() = 0;
  virtual void RepaintRow(int row) = 0;
  virtual void RepaintMarkCounter() = 0;
  virtual void UpdateScrollBars() = 0;
  virtual void SetHourglass(bool on) = 0;
  // The message dialog: text, kind, buttons (bits) -> modal result.
  virtual int ShowMessage(const std::string &text, int kind, int buttons) = 0;
  virtual int TextWidth(const std::string &text, TBrowFont font) = 0;
  // The browser wants the input focus (after an index switch).
  virtual void TakeFocus() = 0;
  // The key columns changed while the seek panel is open: lay its fields out
  // again.
  virtual void SeekPanelChanged() = 0;
};

// ---- Columns and index entries
// ------------------------------------------------------------

struct TValueItem {
  std::string Text;          // shown
  std::string StrValue;      // C, and D / T in their text form
  long double NumValue = 0;  // numbers
};

class TColAtrib {
 public:
  virtual ~TColAtrib() = default;
  TBFTable Table = 0;
  std::string Caption;
  char FieldType = 'X';
  uint8_t Item = 0;
  std::string FieldName = "Identifika";
  uint8_t Alignment = 1;  // 0 left, 1 right, 2 centre
  int Width = 100;
  uint8_t Precision = 10;
  uint8_t Decimals = 2;
  bool KeyColumn = false;
  int CrossIndex = -1;
  bool HasValueList = false;
  std::vector<TValueItem> ValueList;
};

struct TIndexEntry {
  std::string Caption;
  uint8_t IndexNo = kBFNoIndex;
};

// The list part of the index drop-down: the entries, the line selected in
// the list and the committed selection (the entry whose index is applied).
class TIndexCombo {
 public:
  virtual ~TIndexCombo() = default;
  const std::vector<TIndexEntry> &Items() const { return items_; }
  int Count() const { return static_cast<int>(items_.size()); }
  void Add(uint8_t indexNo, std::string caption) { items_.push_back({std::move(caption), indexNo}); }
  void Clear() {
    items_.clear();
    itemIndex_ = -1;
    committed_ = -1;
    text_.clear();
  }
  int ItemIndex() const { return itemIndex_; }
  // Selects a line (-1 none); the selection text follows.
  void SetItemIndex(int i) {
    itemIndex_ = (i >= 0 && i < Count()) ? i : -1;
    text_ = itemIndex_ >= 0 ? items_[static_cast<size_t>(itemIndex_)].Caption : std::string();
  }
  int Committed() const { return committed_; }
  void Commit(int i) {
    SetItemIndex(i);
    committed_ = itemIndex_;
  }
  const std::string &Text() const { return text_; }
  // First entry with that index number, -1 when none.
  int Find(uint8_t indexNo) const {
    for (int i = 0; i < Count(); ++i)
      if (items_[static_cast<size_t>(i)].IndexNo == indexNo) return i;
    return -1;
  }

 private:
  std::vector<TIndexEntry> items_;
  int itemIndex_ = -1;
  int committed_ = -1;
  std::string text_;
};

// ---- Rows
// ---------------------------------------------------------------------------------------

struct TBrowCell {
  std::string Text;
  bool Relace = false;
};

struct TBrowRow {
  int32_t RecNo = 0;
  std::vector<TBrowCell> Cells;
  bool Marked = false;
  std::string Label;
};

// The content of one seek field, as the view's widget holds it.
struct TSeekField {
  bool Empty = true;
  std::string Text;        // C fields
  long double Number = 0;  // E, I, L, V, W; D the day number; T minutes
  int ListIndex = -1;      // drop-down of a column with a value list (-1 none)
};

// ---- Events
// -------------------------------------------------------------------------------------

struct TBrowRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

using TNotifyEvent = std::function<void(BFBrowser *sender)>;
using TReadCellEvent =
    std::function<void(BFBrowser *sender, const TColAtrib &colAtrib, std::string &cellText)>;
using TReadRelacCellEvent = std::function<void(BFBrowser *sender, int col, bool &relace)>;
using TReadRowEvent = std::function<void(BFBrowser *sender, int row)>;
using TChangeMarkRecCount = std::function<void(int oldCount, int newCount)>;
using TSeekEvent = std::function<void(BFBrowser *sender, uint8_t aItemIndex, std::string &aValue)>;
using TCellColorEvent = std::function<void(BFBrowser *sender, int col, int row)>;
using TDrawCellEvent = std::function<void(BFBrowser *sender, int col, int row, const TBrowRect &drawRect)>;
using TDrawRowEvent = std::function<void(BFBrowser *sender, int row, const TBrowRect &drawRect)>;

enum TGridOption : unsigned {
  goColSizing = 1,
  goFixedRow = 2,
  goFixedCol = 4,
  goColMoving = 8,
  goEditing = 16,
};
using TGridOptions = unsigned;

enum class TBrowState { Idle, RowDrag, ColSizing, ColMoving, Filling };

// ---- Constants
// ----------------------------------------------------------------------------------

constexpr int kMaxLinesCount = 100;
constexpr int kMarkLimit = 16000;
constexpr int kPanelHeight = 30;
constexpr int kHeaderHeight = 20;
constexpr int kFixedColWidth = 15;
constexpr int kRowHeight = 16;
constexpr int kGridLineWidth = 1;
constexpr int kFixedGridLineWidth = 1;
constexpr int kTextInsetTop = 2;
constexpr int kTextInsetLeft = 2;
constexpr int kRefreshPeriodMs = 5000;
constexpr int kRefreshPeriodSqlMs = 25000;
constexpr int kSeekDelayMs = 300;
// A step that fails this many times in a row inside a page fill ends the
// fill in that direction as if the table ended there.
constexpr int kMaxFailedSteps = 3;
// A page fill that cannot go back to its own rows starts again from the
// cursor at most this many times.
constexpr int kMaxFillRestarts = 2;

// Messages (code page 1250).
inline constexpr char kMsgRowOutOfRange[] = "Row out of range!!";
inline constexpr char kMsgRowCountMax[] = "RowCount = MaxLinesCount";
// "Je označen maximální možný počet záznamů, tj. %d . Další záznamy není možno
// označit."
inline constexpr char kMsgMarkLimit[] =
    "Je ozna\350en maxim\341ln\355 mo\236n\375 po\350et z\341znam\371, tj. %d "
    ". "
    "Dal\232\355 z\341znamy nen\355 mo\236no ozna\350it.";
// "Kritická chyba na 12B4: 00A2. Systém je v nestabilním stavu. Ukončete
// program a restartujte počítač."
inline constexpr char kMsgCriticalRefresh[] =
    "Kritick\341 chyba na 12B4: 00A2. Syst\351m je v nestabiln\355m stavu. "
    "Ukon\350ete program a restartujte po\350\355ta\350.";
inline constexpr char kCalcCellText[] = "????????????????????????";
inline constexpr char kTextYes[] = "Ano";
inline constexpr char kTextNo[] = "Ne";

// ---- The browser
// ----------------------------------------------------------------------------

class BFBrowser {
 public:
  explicit BFBrowser(TBrowserHost &host);
  virtual ~BFBrowser();
  BFBrowser(const BFBrowser &) = delete;
  BFBrowser &operator=(const BFBrowser &) = delete;

  // The table handle; set before AddColumn.
  TBFTable Table = 0;

  // Published properties.
  bool EnabledMarked = true;
  bool EnabledSeek = true;
  bool EnabledIndex = true;
  bool OddEvenRows = true;
  int OddEvenColor = 0;  // the view sets the system colour of scroll bars
  TGridOptions Options() const { return options_; }
  void SetOptions(TGridOptions o);

  // Events.
  TReadCellEvent OnReadCell;
  TReadRelacCellEvent OnReadRelacCell;
  TReadRowEvent OnReadRow;
  TNotifyEvent OnChangeRow;
  TNotifyEvent OnBeforeRefresh;
  TNotifyEvent OnRefresh;
  TChangeMarkRecCount OnChangeMarkRecCount;
  TSeekEvent OnSeek;
  TNotifyEvent OnEnterSeek;
  TNotifyEvent OnExitSeek;
  TNotifyEvent OnDoubleClick;
  TCellColorEvent OnCellColor;
  TDrawCellEvent OnDrawCellEvent;
  TDrawRowEvent OnDrawRow;
  TNotifyEvent OnIndexChange;  // declared; never raised

  // ---- Application interface ----
  void Close();
  void AddColumn(TBFTable table, uint8_t item, int crossIndex, const std::string &caption);
  void AddIndex(uint8_t indexNo, const std::string &caption);
  void ClearIndexes();
  bool SelectIndex(uint8_t indexNo);
  void Open();
  void Refresh();
  int ColumnCount() const { return static_cast<int>(cols_.size()); }
  int ColumnWidth(int col) const { return cols_[static_cast<size_t>(col)]->Width; }
  void SetColumnWidth(int col, int width);
  // The width a column sizing gesture ends with: anything above 1 pixel.
  void SizeColumn(int col, int width);
  const std::string &ColumnCaption(int col) const { return cols_[static_cast<size_t>(col)]->Caption; }
  const std::string &ColumnFieldName(int col) const { return cols_[static_cast<size_t>(col)]->FieldName; }
  TBFTable ColumnTable(int col) const { return cols_[static_cast<size_t>(col)]->Table; }
  uint8_t ColumnItem(int col) const { return cols_[static_cast<size_t>(col)]->Item; }
  char ColumnFieldType(int col) const { return cols_[static_cast<size_t>(col)]->FieldType; }
  uint8_t ColumnAlignment(int col) const { return cols_[static_cast<size_t>(col)]->Alignment; }
  int ColumnCrossIndex(int col) const { return cols_[static_cast<size_t>(col)]->CrossIndex; }
  void ExchangeColumns(int a, int b);
  // Column moving: the count columns from first on move so that they start
  // at target (moving left) or end at it (moving right), keeping their order;
  // the cached rows' cells move with them.
  void MoveColumnBlock(int first, int count, int target);
  const std::vector<std::unique_ptr<TColAtrib>> &Columns() const { return cols_; }
  int32_t RowRecNo(int row);
  int RowCount() const { return rowCount_; }
  int Row() const { return row_; }
  bool Active() const { return active_; }
  const std::vector<int32_t> &MarkedRecords() const { return marked_; }
  void UnmarkAll();
  int FirstCol() const { return firstCol_; }
  const TIndexCombo &IndexCombo() const { return index_; }
  const std::vector<TIndexEntry> &IndexEntries() const { return index_.Items(); }
  // The cell texts of any record as a row would show them, empty for a
  // relational cell without its record (for copying marked rows that are not
  // on the page); the cursor returns to the current row's record. False when
  // the record cannot be read.
  bool RecordTexts(int32_t rec, std::vector<std::string> &texts);

  // ---- State the view reads ----
  const TBrowRow &RowAt(int row) const { return *rows_[static_cast<size_t>(row)]; }
  bool AtBeginning() const { return atBeginning_; }
  bool AtEnd() const { return atEnd_; }
  int32_t CurrentRecord() const { return curRec_; }
  int32_t KnownRecCount() const { return knownCount_; }
  int VisibleRows() const { return visibleRows_; }
  int PanelMode() const { return panelMode_; }
  TBrowState State() const { return state_; }
  int ClientHeight() const { return clientHeight_; }
  bool RefreshRunning() const { return refreshRunning_; }
  // Row capacity of the current client height and panel: the whole rows
  // plus the one cut off at the bottom (at most kMaxLinesCount).
  int Capacity() const;

  // ---- Operations the view drives ----
  void SetFirstCol(int col);
  void SetPanelMode(int mode);
  void SetState(TBrowState s) { state_ = s; }
  void Resize(int clientHeight);
  void SelectRow(int r, bool fromTimer, bool force);
  void MoveTo(int r) { SelectRow(r, false, false); }
  void RowDown();
  void RowUp();
  void PageDown();
  void PageUp();
  void GoFirst();
  void GoLast();
  // An index entry chosen in the list, by Alt+F9 or a header's CrossIndex.
  void IndexSelected(int entry);
  void NextIndex();  // Alt+F9: the entry after the committed one
  void TimerTick(TBrowTimer id);

  // Seek panel: the model keeps every seek field's content (key columns
  // only). SeekFieldChanged re-arms the seek delay unless the field is empty.
  bool CanSeek() const;
  void OpenSeekPanel();
  void CloseSeekPanel();
  const TSeekField &SeekFieldOf(int col) const;
  void SeekFieldChanged(int col, const TSeekField &value);
  // Entering a seek field: the fields to its left get the current row's
  // cell contents (text, numeric and time fields; dates and drop-downs keep
  // theirs), without arming the seek.
  void SeekFieldEntered(int col);
  // Leaving a seek field for another one runs the seek at once.
  void SeekFieldLeft();
  void Seek();

  // Marking gestures.
  bool RowMarked(int row) const;
  void MarkInsert();        // Insert on the current row
  void MarkGestureStart();  // Shift pressed / marking click: anchor = Row
  void MarkGestureEnd();
  bool MarkGestureActive() const { return gesture_; }
  void MarkShiftDown();      // Shift+Down
  void MarkShiftUp();        // Shift+Up
  void MarkShiftPageDown();  // Shift+PgDn
  void MarkShiftPageUp();    // Shift+PgUp
  void MarkDragTo(int row);  // drag after a marking click
  void MarkToEnd();          // "+" of the numeric keypad
  // "-" of the numeric keypad (needs EnabledMarked; UnmarkAll always acts).
  void UnmarkKey() {
    if (EnabledMarked) UnmarkAll();
  }

 protected:
  TBrowserHost &host_;

 private:
  // Rows.
  bool AddRow();        // at the end; false at kMaxLinesCount
  bool InsertRowTop();  // at the top; Row moves with its row
  void DropTopRow();
  void RotateUp();    // the top row's object becomes the last row
  void RotateDown();  // the last row's object becomes row 0
  void FreeUnusedRows();
  void ReadRow(int r);
  std::string FormatCell(const TColAtrib &c, const uint8_t *v) const;
  void MoveColumn(int from, int to);

  // Position.
  bool GoRec(int32_t rec);
  bool FindCurrentRecord();
  // Full or partial page fill; false when it had to give up.
  void FillPage(bool full);
  bool FillPageOnce(bool full);
  int Step(bool forward);  // with the error bound of a fill
  void RunRefresh(bool fromTimer, bool forced);
  void ForcedRefresh(bool fromTimer) { RunRefresh(fromTimer, true); }
  void StartRefreshTimer();
  void StopRefreshTimer();
  void ComputeKeyColumns();
  void ScrollToFirstColumn();

  // Marking.
  bool IsMarked(int32_t rec) const { return markedSet_.count(rec) != 0; }
  // Applies v to one record without the event; false when the limit refused it.
  bool SetMark(int32_t rec, bool v);
  void SyncRowMarks();
  void MarkOne(int row, bool v);
  void LimitMessage();
  void MarkRecordsRaised(int oldCount, bool limitHit);

  // Seek.
  bool SeekValueOf(int keyPos, uint8_t field, uint8_t *raw, bool &given);

  TGridOptions options_ = goColSizing | goFixedRow | goFixedCol | goColMoving;
  std::vector<std::unique_ptr<TColAtrib>> cols_;
  TIndexCombo index_;
  std::vector<std::unique_ptr<TBrowRow>> rows_;  // objects; the first rowCount_ are in use
  int rowCount_ = 0;
  int row_ = -1;
  int32_t curRec_ = 0;
  int firstCol_ = 0;
  bool atBeginning_ = false;
  bool atEnd_ = false;
  int32_t knownCount_ = 0;
  int visibleRows_ = 0;
  bool active_ = false;
  int panelMode_ = 0;
  TBrowState state_ = TBrowState::Idle;
  int clientHeight_ = 0;
  bool refreshRunning_ = false;
  int fillRestarts_ = 0;
  bool fillDepth_ = false;

  std::vector<int32_t> marked_;
  std::unordered_set<int32_t> markedSet_;
  bool gesture_ = false;
  bool gestureValue_ = true;
  int anchor_ = -1;
  int dragRow_ = -1;

  std::vector<TSeekField> seek_;  // per column
  bool fillingSeek_ = false;
};
