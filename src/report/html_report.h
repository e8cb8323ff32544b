// The HTML report: one self-contained page that draws the scan as an interactive treemap. The
// page's scripts and style are files of the source tree carried in the program; the scan goes in
// as JSON, trimmed to what a map can show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "insights/breakdowns.h"
#include "model/totals.h"
#include "platform/text_sink.h"
#include "scanner/scan.h"

namespace zds {

struct ReportContext;
struct ReclaimReport;

// How much of the tree the page carries. An entry is kept when it would cover at least one of
// `map_pixels` when its folder fills the map (so zooming into any folder still shows its big
// children) and is among the largest such entries, at most `max_entries` of them whose text
// takes at most `max_bytes` (so a huge scan, or one of long names, still gives a small page that
// draws quickly); the rest of each folder's children become one "N smaller items" block.
// Unreadable folders, and the folders that hold them, come before any size, so that the map can
// show them although they hold nothing.
struct TreemapLimits {
  std::uint64_t map_pixels = 1920 * 1080;
  std::uint64_t max_entries = 50'000;
  std::uint64_t max_bytes = 6'000'000;  // of the tree's text; the rest of the page is far smaller
};

struct HtmlReportInputs {
  std::string_view scan_path;  // as typed on the command line
  const ScanResult& scan;      // tree finalised
  const ChildIndex& index;
  std::uint64_t unreadable_folders;
  std::uint64_t scanned_at;  // seconds since 1970-01-01 UTC
  TreemapLimits limits = {};
  const Breakdowns* breakdowns = nullptr;  // the bar charts of --by; none without the option
  const ReclaimReport* reclaimable = nullptr;  // the folders of --reclaimable; none without it
};

// The page's data: compact JSON with every string safe inside a <script> element.
//   {"by","bytes","files","folders","unreadable","method","path","reclaim","scanned","sep","types","tree"}
// reclaim (only with --reclaimable): {"bytes": total, "folders": [[[names below the root], rule,
// bytes, files], ...]}, every matched folder in path order;
// by (only with --by): {"age","owner","type"}, those asked, each a list of [label, bytes, files]
// rows: the largest TREEMAP_BARS types and owners, then one row for the rest; every age band;
// types: up to TREEMAP_TYPES [extension, bytes] pairs, largest total first, over all files;
// tree: a folder is [name, bytes, files, [children], smaller count, smaller bytes], followed by
// [unreadable folders at or below it, 1 if it is one itself else 0] when it holds any; a file is
// [name, bytes, type index or -1]; children largest first. Further names of a hard-linked file
// count 0 bytes, as in the folder totals.
bool write_treemap_data(const HtmlReportInputs& inputs, const TextSink& sink);

inline constexpr std::size_t TREEMAP_TYPES = 10;
inline constexpr std::size_t TREEMAP_BARS = 10;

// The whole page: the template with its Content-Security-Policy, style, scripts and data.
bool write_html_report(const HtmlReportInputs& inputs, const TextSink& sink);

// The --html output: the page of the context's scan.
bool write_html_report(const ReportContext& context, const TextSink& sink);

}  // namespace zds
