/*
 * Looks up the compiled-in pages by exact file name with a linear scan, so a missing name gives
 * null; the text views point into the asset's own bytes and copy nothing.
 */
#include "web/assets.h"

namespace orvane::web {

const Asset* FindAsset(std::string_view name) {
    for (const Asset& asset : Assets()) {
        if (name == asset.name) {
            return &asset;
        }
    }
    return nullptr;
}

std::string_view AssetText(const Asset& asset) {
    return {reinterpret_cast<const char*>(asset.data), asset.size};
}

const char* ContentTypeOf(std::string_view name) {
    if (name.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    if (name.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (name.ends_with(".svg")) {
        return "image/svg+xml";
    }
    // Names with another ending, such as "index.html" or one without a dot, count as HTML.
    return "text/html; charset=utf-8";
}

}  // namespace orvane::web
