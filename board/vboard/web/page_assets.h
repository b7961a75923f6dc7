// The web page's files (board/web/page/), built into the program so that
// nothing is fetched at run time.
#pragma once

#include <string_view>

namespace vboard::cli {

struct PageAsset {
    std::string_view path;          // "/index.html"
    std::string_view content_type;  // "text/html; charset=utf-8"
    std::string_view body;
};

// The file served at `path`, or null.
const PageAsset* find_page_asset(std::string_view path);

}  // namespace vboard::cli
