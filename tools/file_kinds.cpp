/*
 * Translates between user-supplied names and the enums for file kinds, pixel targets and PNG
 * filters. One table serves lookups in both directions, and a path is reduced to its extension
 * before going through the same lookup as a format name. Failed lookups return false and leave the
 * caller's value untouched.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/writers.h"

namespace rasconv {

namespace {

struct KindName {
    const char* name;
    FileKind kind;
};
constexpr KindName kKinds[] = {{"png", FileKind::Png}, {"pbm", FileKind::Pbm},
                               {"pgm", FileKind::Pgm}, {"ppm", FileKind::Ppm},
                               {"pnm", FileKind::Pnm}, {"pam", FileKind::Pam}};

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool file_kind_for_format(const std::string& name, FileKind& kind) {
    const std::string n = lower(name);
    for (const KindName& k : kKinds) {
        if (n == k.name) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

// A dot before the last slash belongs to a directory: "scans.png/page" has no extension and is
// refused, while "scans/page.PNG" yields Png.
bool file_kind_for_name(const std::string& path, FileKind& kind) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return file_kind_for_format(path.substr(dot + 1), kind);
}

// Returned without the dot; a kind absent from the table gives an empty string.
const char* extension_of(FileKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return "";
}

Target target_for(FileKind kind) {
    switch (kind) {
        case FileKind::Png: return Target::Png;
        case FileKind::Pbm: return Target::Bilevel;
        case FileKind::Pgm: return Target::Grey;
        case FileKind::Ppm: return Target::Colour;
        // These two formats can hold several pixel types, so the image's own type decides.
        case FileKind::Pnm:
        case FileKind::Pam: return Target::Natural;
    }
    return Target::Natural;
}

bool png_filter_for_name(const std::string& name, PngFilter& filter) {
    static const struct {
        const char* name;
        PngFilter filter;
    } kFilters[] = {{"auto", PngFilter::Auto},        {"none", PngFilter::None},
                    {"sub", PngFilter::Sub},          {"up", PngFilter::Up},
                    {"average", PngFilter::Average},  {"paeth", PngFilter::Paeth},
                    {"adaptive", PngFilter::Adaptive}};
    const std::string n = lower(name);
    for (const auto& f : kFilters) {
        if (n == f.name) {
            filter = f.filter;
            return true;
        }
    }
    return false;
}

}  // namespace rasconv
