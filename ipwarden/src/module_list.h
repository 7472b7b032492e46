// The module list of the scan window (its logic): one row per MAC address,
// with the seven column texts, sorted by one column.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zym/zicp.h"

namespace ipwarden {

constexpr size_t kColumnCount = 7;
using RowTexts = std::array<std::string, kColumnCount>;
using MacBytes = std::array<uint8_t, 6>;

struct Column {
  const char* name;
  int width;
};
// "IP,90;SN,90;GW,90;DHCP,50;Version,50;Type,114;MAC,115"
const std::array<Column, kColumnCount>& columns();
enum ColumnIndex { kColIp = 0, kColSn, kColGw, kColDhcp, kColVersion, kColType, kColMac };

RowTexts rowTexts(const ModuleRecord& record);

// Not empty, only digits and '.', exactly three '.', and four numbers in it.
std::optional<uint32_t> dottedQuadValue(std::string_view text);
// The list's order of one column's texts: dotted quads by their numbers (then
// by text), every other text after them by its bytes. A total order, so the
// list sorts the same whatever order the answers came in.
int compareListItems(std::string_view first, std::string_view second, bool ascending);

class ModuleList {
 public:
  struct Row {
    ModuleRecord record;
    RowTexts texts;
  };

  // False when a module with the same six MAC bytes is listed already.
  bool AddModuleToList(const ModuleRecord& record);
  void Clear();
  // Same column while ascending: descending; otherwise ascending.
  void ColumnClick(int column);

  size_t rowCount() const { return rows_.size(); }
  // Rows in display (sorted) order.
  const Row& row(size_t index) const { return rows_.at(index); }
  // The first record, in order of arrival, whose MAC equals mac.
  const ModuleRecord* findRecord(const MacBytes& mac) const;

  int sortColumn() const { return sortColumn_; }
  bool ascending() const { return ascending_; }

  std::optional<MacBytes> lastConfigured;

 private:
  void sort();

  std::vector<ModuleRecord> records_;  // order of arrival
  std::vector<Row> rows_;
  int sortColumn_ = 0;
  bool ascending_ = true;
};

}  // namespace ipwarden
