#include "model/scan_result.h"

#include <algorithm>
#include <cctype>

#include "platform/clock.h"

namespace zds {

std::string root_form(std::string_view canonical, bool windows) {
  if (!windows) {
    // A Linux name may end in a backslash: only slashes separate.
    while (canonical.size() > 1 && canonical.back() == '/') canonical.remove_suffix(1);
    return std::string(canonical);
  }
  std::string form;
  if (canonical.starts_with("\\\\?\\UNC\\")) {
    form = "\\\\";
    canonical.remove_prefix(8);
  } else if (canonical.starts_with("\\\\?\\")) {
    canonical.remove_prefix(4);
  }
  form += canonical;
  std::replace(form.begin(), form.end(), '/', '\\');
  const bool drive = form.size() >= 2 && form[1] == ':' && std::isalpha(static_cast<unsigned char>(form[0])) != 0;
  if (drive) form[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(form[0])));
  // A drive's root keeps its separator; a bare "C:" stands for that root.
  const std::size_t keep = drive ? 3 : 1;
  while (form.size() > keep && form.back() == '\\') form.pop_back();
  if (drive && form.size() == 2) form += '\\';
  return form;
}

void finalize_scan(ScanResult& result) {
  const Stopwatch sum_sort;
  result.index = finalize_totals(result.tree);
  result.sum_sort_ns = sum_sort.elapsed_nanoseconds();
  result.unreadable_folders = count_unreadable(result.tree);
}

}  // namespace zds
