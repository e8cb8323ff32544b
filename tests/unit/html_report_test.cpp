#include <gtest/gtest.h>

#include <string>

#include "insights/json_text.h"
#include "join_pieces.h"
#include "platform/sha256.h"
#include "report/html_assets.h"
#include "report/html_report.h"

namespace zds {
namespace {

std::string build_treemap_data(const HtmlReportInputs& inputs) {
  return join_pieces([&](const TextSink& sink) { return write_treemap_data(inputs, sink); });
}

std::string build_html_report(const HtmlReportInputs& inputs) {
  return join_pieces([&](const TextSink& sink) { return write_html_report(inputs, sink); });
}

constexpr const char* HOSTILE = "</script><img src=x onerror=alert(1)>";

// A scan whose map, at 100 pixels, keeps different sizes in different folders:
//   /data 10,000 = big 9,000 (a.bin 8,980, b.bin 20) + small 1,000 (c.LOG 985, d 12, e 3) + empty 0
struct Fixture {
  ScanResult scan;
  ChildIndex index;
  Fixture() {
    EntryTree& tree = scan.tree;
    tree.add_entry(NO_PARENT, "/data", 0, 0, FOLDER);
    const EntryId big = tree.add_entry(0, "big", 0, 0, FOLDER);
    const EntryId small = tree.add_entry(0, "small", 0, 0, FOLDER);
    tree.add_entry(0, "empty", 0, 0, 0);
    tree.add_entry(big, "a.bin", 8'980, 0, 0);
    tree.add_entry(big, "b.bin", 20, 0, 0);
    tree.add_entry(small, "c.LOG", 985, 0, 0);
    tree.add_entry(small, "d", 12, 0, 0);
    tree.add_entry(small, "e", 3, 0, 0);
    tree.add_entry(small, "c-link.log", 985, 0, EXTRA_LINK);  // a further name: no area of its own
    index = finalize_totals(tree);
  }
  std::string data(TreemapLimits limits) const {
    return build_treemap_data({"/data", scan, index, 1, 1'700'000'000, limits});
  }
};

// The data before the tree, as both fixture scans give it; the separator is the system's.
const std::string HEADER =
    std::string(R"({"bytes":10000,"files":7,"folders":3,"method":"directory walk","path":"/data","scanned":1700000000,)") +
    (PATH_SEPARATOR == '/' ? R"("sep":"/",)" : R"("sep":"\\",)") +
    R"("types":[["bin",9000],["log",985],["",15]],"unreadable":1,"tree":)";

TEST(TreemapData, EachFolderKeepsWhatCoversAPixelOfItsOwnMapAndMergesTheRest) {
  const Fixture f;
  // At 100 pixels a child must hold 1% of its folder: b.bin (20 of 9,000) is merged while d (12 of
  // 1,000) stays; e, the empty file and the further link name are merged too.
  EXPECT_EQ(f.data({100, 1000}),
            HEADER + R"(["/data",10000,7,[["big",9000,2,[["a.bin",8980,0]],1,20],)"
                                  R"(["small",1000,4,[["c.LOG",985,1],["d",12,2]],2,3]],1,0]})");
}

TEST(TreemapData, TheCapKeepsTheLargestEntriesAndDropsTiesAtTheCut) {
  const Fixture f;
  struct Case {
    std::uint64_t max_entries;
    const char* tree;
  };
  const Case cases[] = {
      // Of big, a.bin, small, c.LOG and d, the three largest.
      {3, R"(["/data",10000,7,[["big",9000,2,[["a.bin",8980,0]],1,20],["small",1000,4,[],4,1000]],1,0]})"},
      {0, R"(["/data",10000,7,[],3,10000]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.data({100, c.max_entries}), HEADER + c.tree) << c.max_entries;

  ScanResult scan;
  scan.tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  for (const char* name : {"w", "x", "y", "z"}) scan.tree.add_entry(0, name, 25, 0, 0);
  const ChildIndex index = finalize_totals(scan.tree);
  const std::string data = build_treemap_data({"r", scan, index, 0, 0, {100, 3}});
  EXPECT_EQ(data.substr(data.find("\"tree\":")), R"("tree":["r",100,4,[],4,100]})");
}

TEST(TreemapData, TheByteCapCountsNamesAsTheyAreWritten) {
  // Each file's text is bounded by its escaped name and 27 more bytes: "a" 30, "<<<<" 53 (each "<"
  // is written as six), "b" 30.
  ScanResult scan;
  scan.tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  scan.tree.add_entry(0, "a", 40, 0, 0);
  scan.tree.add_entry(0, "<<<<", 30, 0, 0);
  scan.tree.add_entry(0, "b", 20, 0, 0);
  const ChildIndex index = finalize_totals(scan.tree);
  struct Case {
    std::uint64_t max_bytes;
    const char* tree;
  };
  const Case cases[] = {
      {113, R"("tree":["r",90,3,[["a",40,0],["\u003c\u003c\u003c\u003c",30,0],["b",20,0]],0,0]})"},
      {112, R"("tree":["r",90,3,[["a",40,0],["\u003c\u003c\u003c\u003c",30,0]],1,20]})"},
      {82, R"("tree":["r",90,3,[["a",40,0]],2,50]})"},
  };
  for (const Case& c : cases) {
    const std::string data = build_treemap_data({"r", scan, index, 0, 0, {100, 1000, c.max_bytes}});
    EXPECT_EQ(data.substr(data.find("\"tree\":")), c.tree) << c.max_bytes;
  }
}

TEST(TreemapData, UnreadableFoldersAreCarriedWhateverTheirSizeAndMarked) {
  // r 1,001 = big.bin 1,000 + sub 1 (x.bin 1, locked 0 that could not be listed). At 100 pixels
  // sub is too small to be carried, but it holds an unreadable folder.
  ScanResult scan;
  EntryTree& tree = scan.tree;
  tree.add_entry(NO_PARENT, "r", 0, 0, FOLDER);
  tree.add_entry(0, "big.bin", 1'000, 0, 0);
  const EntryId sub = tree.add_entry(0, "sub", 0, 0, FOLDER);
  tree.mark_unreadable(tree.add_entry(sub, "locked", 0, 0, FOLDER));
  tree.add_entry(sub, "x.bin", 1, 0, 0);
  const ChildIndex index = finalize_totals(tree);
  struct Case {
    std::uint64_t max_entries;
    const char* tree;
  };
  const Case cases[] = {
      {10, R"("tree":["r",1001,2,[["big.bin",1000,0],["sub",1,1,[["x.bin",1,0],["locked",0,0,[],0,0,1,1]],0,0,1,0]],0,0,1,0]})"},
      // The folders that hold an unreadable one come first, larger before smaller.
      {1, R"("tree":["r",1001,2,[["sub",1,1,[],2,1,1,0]],1,1000,1,0]})"},
  };
  for (const Case& c : cases) {
    const std::string data = build_treemap_data({"r", scan, index, 1, 0, {100, c.max_entries}});
    EXPECT_EQ(data.substr(data.find("\"tree\":")), c.tree) << c.max_entries;
  }
}

TEST(TreemapData, NamesCannotEndTheScriptElementOrItsLines) {
  ScanResult scan;
  const std::string line_breaks = "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA7\xE2\x82\xAC";  // U+2028, U+2029, U+2027, €
  scan.tree.add_entry(NO_PARENT, "C:\\<&>", 0, 0, FOLDER);
  scan.tree.add_entry(0, HOSTILE, 2, 0, 0);
  scan.tree.add_entry(0, line_breaks, 1, 0, 0);
  scan.tree.add_entry(0, "q\"\\\x01\xEF\xBF\xBD", 1, 0, 0);  // a name the walk could not decode ends in U+FFFD
  const ChildIndex index = finalize_totals(scan.tree);
  const HtmlReportInputs inputs{"C:\\<&>", scan, index, 0, 0};
  const std::string data = build_treemap_data(inputs);
  EXPECT_NE(data.find(R"(["\u003c/script\u003e\u003cimg src=x onerror=alert(1)\u003e",2,0])"), std::string::npos);
  EXPECT_NE(data.find("[\"a\\u2028b\\u2029c\xE2\x80\xA7\xE2\x82\xAC\",1,0]"), std::string::npos);
  EXPECT_NE(data.find(R"(["q\"\\\u0001)" "\xEF\xBF\xBD\",1,0]"), std::string::npos);
  EXPECT_NE(data.find(R"("path":"C:\\\u003c\u0026\u003e")"), std::string::npos);

  // In the page the data is one <script> element's text, whole.
  const std::string page = build_html_report(inputs);
  const std::string open = R"(<script type="application/json" id="scan-data">)";
  const std::size_t start = page.find(open) + open.size();
  EXPECT_EQ(page.substr(start, page.find("</script", start) - start), data);
}

TEST(HtmlPage, NamesItsOwnScriptsAndStyleInAPolicyThatAllowsNothingElse) {
  const Fixture f;
  const std::string page = build_html_report({"/", f.scan, f.index, 0, 0});
  // The hashes that CMake wrote must be those of the bytes the page holds.
  const auto base64 = [](std::string_view text) {
    const auto digest = sha256_of(text).value();
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < digest.size(); i += 3) {
      const auto byte = [&](std::size_t at) { return at < digest.size() ? std::uint32_t{digest[at]} : 0u; };
      const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
      for (int k = 0; k < 4; ++k) {
        out += i + static_cast<std::size_t>(k) <= digest.size() ? ALPHABET[(group >> (18 - 6 * k)) & 63] : '=';
      }
    }
    return out;
  };
  EXPECT_EQ(html_assets::MAP_SCRIPT_SHA256, base64(html_assets::MAP_SCRIPT));
  EXPECT_EQ(html_assets::PANELS_SCRIPT_SHA256, base64(html_assets::PANELS_SCRIPT));
  EXPECT_EQ(html_assets::STYLE_SHA256, base64(html_assets::STYLE));
  const std::string csp = "content=\"default-src 'none'; script-src 'sha256-" + base64(html_assets::MAP_SCRIPT) +
                          "' 'sha256-" + base64(html_assets::PANELS_SCRIPT) + "'; style-src 'sha256-" +
                          base64(html_assets::STYLE) + "'; base-uri 'none'; form-action 'none'\"";
  EXPECT_NE(page.find(csp), std::string::npos);
  // The scripts share their names, so the map's comes first.
  EXPECT_NE(page.find("<script>" + std::string(html_assets::MAP_SCRIPT) + "</script>\n<script>" +
                      std::string(html_assets::PANELS_SCRIPT) + "</script>"),
            std::string::npos);
  EXPECT_NE(page.find("<style>" + std::string(html_assets::STYLE) + "</style>"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

}  // namespace
}  // namespace zds
