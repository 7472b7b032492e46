/*
 * Keeps the discovered modules twice: as records in order of arrival for lookup by MAC, and as
 * display rows holding ready-made cell texts. Adding a record checks its MAC, formats its cells
 * once and re-sorts the rows; a column click changes the sort key or direction and re-sorts.
 * Sorting compares the cell texts and not the records, so the form rowTexts gives a value also
 * decides its order.
 */
#include "module_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text_numbers.h"

namespace ipwarden {

const std::array<Column, kColumnCount>& columns() {
  static const std::array<Column, kColumnCount> kColumns{{
      {"IP", 90}, {"SN", 90}, {"GW", 90}, {"DHCP", 50}, {"Version", 50}, {"Type", 114}, {"MAC", 115}}};
  return kColumns;
}

RowTexts rowTexts(const ModuleRecord& r) {
  static const std::string kNa = "N/A";
  RowTexts t;
  t[kColIp] = r.IpPresent ? formatQuad(r.Ip) : kNa;
  t[kColSn] = r.SubnetMaskPresent ? formatQuad(r.SubnetMask) : kNa;
  t[kColGw] = r.GatewayPresent ? formatQuad(r.Gateway) : kNa;
  t[kColDhcp] = r.DhcpPresent ? (r.Dhcp == 1 ? "On" : "Off") : kNa;
  if (r.ModuleVersionPresent) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%02u.%u", unsigned{r.ModuleMajor}, unsigned{r.ModuleMinor},
                  unsigned{r.ModuleBuild});
    t[kColVersion] = buf;
  } else {
    t[kColVersion] = kNa;
  }
  // The length is bounded by the array, so a type name that fills it without a terminating NUL is
  // still read correctly.
  t[kColType] = r.FbTypePresent ? std::string(r.FbType, strnlen(r.FbType, sizeof r.FbType)) : kNa;
  t[kColMac] = r.MacPresent ? formatMac(r.Mac) : kNa;
  return t;
}

std::optional<uint32_t> dottedQuadValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (std::count(text.begin(), text.end(), '.') != 3) return std::nullopt;
  for (char c : text)
    if (c != '.' && (c < '0' || c > '9')) return std::nullopt;
  uint32_t value = 0;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t used = 0;
    auto n = readDecimal(text.substr(pos), &used);
    if (!n) return std::nullopt;  // "1..2.3"
    pos += used;
    value = (value << 8) | static_cast<uint32_t>(*n & 0xFF);
  }
  return value;
}

int compareListItems(std::string_view first, std::string_view second, bool ascending) {
  if (!ascending) std::swap(first, second);
  const auto a = dottedQuadValue(first);
  const auto b = dottedQuadValue(second);
  if (a && !b) return -1;
  if (!a && b) return 1;
  if (a && b && *a != *b) return *a < *b ? -1 : 1;
  const int c = first.compare(second);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The first answer for a MAC stays until Clear; a later one with other values is ignored.
bool ModuleList::AddModuleToList(const ModuleRecord& record) {
  for (const auto& r : records_)
    if (std::memcmp(r.Mac, record.Mac, sizeof r.Mac) == 0) return false;
  records_.push_back(record);
  rows_.push_back({record, rowTexts(record)});
  sort();
  return true;
}

void ModuleList::Clear() {
  records_.clear();
  rows_.clear();
}

void ModuleList::ColumnClick(int column) {
  if (column < 0 || column >= static_cast<int>(kColumnCount)) return;
  // This must run before sortColumn_ changes, because it compares the click with the previous
  // column.
  ascending_ = column != sortColumn_ || !ascending_;
  sortColumn_ = column;
  sort();
}

// The pointer leads into records_, so the next added record or Clear can invalidate it.
const ModuleRecord* ModuleList::findRecord(const MacBytes& mac) const {
  for (const auto& r : records_)
    if (std::memcmp(r.Mac, mac.data(), mac.size()) == 0) return &r;
  return nullptr;
}

void ModuleList::sort() {
  const size_t col = static_cast<size_t>(sortColumn_);
  std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& x, const Row& y) {
    return compareListItems(x.texts[col], y.texts[col], ascending_) < 0;
  });
}

}  // namespace ipwarden
