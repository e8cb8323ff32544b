// The web page of the HTML report, carried in the program: files of src/report/html embedded at
// build time (cmake/embed_files.cmake), each with the base64 SHA-256 that a
// Content-Security-Policy names it by.
#pragma once

#include <string_view>

namespace zds::html_assets {

// treemap.html: the page, with the markers {{csp}}, {{style}}, {{data}}, {{map_script}} and
// {{panels_script}}.
extern const std::string_view PAGE;
extern const std::string_view PAGE_SHA256;
// treemap.css, map.js and panels.js, each placed whole between its <style> or <script> tags.
extern const std::string_view STYLE;
extern const std::string_view STYLE_SHA256;
extern const std::string_view MAP_SCRIPT;
extern const std::string_view MAP_SCRIPT_SHA256;
extern const std::string_view PANELS_SCRIPT;
extern const std::string_view PANELS_SCRIPT_SHA256;

}  // namespace zds::html_assets
