// The web page of the HTML report, carried in the program: files of src/cli/html embedded at
// build time (cmake/embed_files.cmake), each with the base64 SHA-256 that a
// Content-Security-Policy names it by.
#pragma once

#include <string_view>

namespace zds::html_assets {

// treemap.html: the page, with the markers {{csp}}, {{style}}, {{data}} and {{script}}.
extern const std::string_view PAGE;
extern const std::string_view PAGE_SHA256;
// treemap.css and treemap.js, placed whole between <style> and <script> tags.
extern const std::string_view STYLE;
extern const std::string_view STYLE_SHA256;
extern const std::string_view SCRIPT;
extern const std::string_view SCRIPT_SHA256;

}  // namespace zds::html_assets
