// The console's pages, style sheet and script, compiled into the program from
// tools/web/pages (nothing is read from disk or loaded from elsewhere at run time).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::web {

struct Asset {
    const char* name;  // the file name in tools/web/pages ("app.js")
    const unsigned char* data;
    std::size_t size;
};

std::span<const Asset> Assets();
// The asset of that file name, or null.
const Asset* FindAsset(std::string_view name);
std::string_view AssetText(const Asset& asset);
// The Content-Type for a file name by its ending.
const char* ContentTypeOf(std::string_view name);

}  // namespace orvane::web
