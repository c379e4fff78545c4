// The parameter editor without its screen: which records a filter lists,
// the rows built for them grouped by section, reading the rows back into the
// records, the data-source choice filling user and password, and the check
// of the main parameters made by OK. Edits the caller's records in place.
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "common/settings/config_param.h"
#include "config-tool/command_line.h"
#include "config-tool/grid_row.h"

namespace tav::config {

enum class EditorFilter { kMain = 0, kUnfilled = 1, kAll = 2 };

class EditorModel {
 public:
  struct Group {
    std::string section;
    std::vector<size_t> rows;  // positions in Rows()
  };

  EditorModel(Action action, ConfigSchema& records);

  Action GetAction() const { return action_; }
  EditorFilter Filter() const { return filter_; }
  const std::vector<Group>& Groups() const { return groups_; }
  std::vector<GridRow>& Rows() { return rows_; }
  ConfigSchema& Records() { return records_; }

  // Positions of the records the filter lists (never a hidden one).
  std::vector<size_t> SelectFilteredParams() const;
  void FillGrid();
  GridRow CreateParamProperty(size_t record) const;
  void ReadBackGrid();
  bool ValidateMainParams() const;
  // The main records without a value that OK refuses.
  std::vector<size_t> MissingMainParams() const;
  // A filter chosen: what was typed is kept.
  void OnFilterChanged(EditorFilter filter);
  // A data source was chosen on the row of record with this connection
  // string, which the record keeps.
  void OnDsnChanged(size_t record, const std::string& connection);
  // The data-source row's button returned connection ("" when cancelled).
  void TakeConnection(size_t row, const std::string& connection);
  // true once OnDsnChanged asked for the grid to be filled again; cleared.
  bool TakeRefill();
  // OK: reads back; false when a main value is missing (the text to show
  // is MissingMainText()).
  bool OnOK();
  static const char* MissingMainText();
  static const char* CancelQuestion();

  // The row of a record, or null when it is not in the grid.
  GridRow* RowOf(size_t record);

 private:
  Action action_;
  ConfigSchema& records_;
  EditorFilter filter_ = EditorFilter::kMain;
  std::vector<Group> groups_;
  std::vector<GridRow> rows_;
  bool refill_ = false;
};

}  // namespace tav::config
