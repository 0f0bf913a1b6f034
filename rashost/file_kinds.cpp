/*
 * Translates names into output kinds and PNG filters, and kinds back into extensions and pixel
 * targets. Format and filter names go through one lookup that lowers the letters of the name asked
 * for, so the names in both tables must be lower case. A path is first reduced to its extension
 * and then treated as a format name.
 */
#include <algorithm>
#include <cctype>
#include <cstring>

#include "rashost/writers.h"

namespace rashost {

namespace {

template <typename Value>
struct Named {
    const char* name;
    Value value;
};

// These names are also what extension_of() returns, so a changed entry alters both directions.
constexpr Named<FileKind> kKinds[] = {{"png", FileKind::Png}, {"pbm", FileKind::Pbm},
                                      {"pgm", FileKind::Pgm}, {"ppm", FileKind::Ppm},
                                      {"pnm", FileKind::Pnm}, {"pam", FileKind::Pam}};

constexpr Named<PngFilter> kFilters[] = {
    {"auto", PngFilter::Auto},        {"none", PngFilter::None},
    {"sub", PngFilter::Sub},          {"up", PngFilter::Up},
    {"average", PngFilter::Average},  {"paeth", PngFilter::Paeth},
    {"adaptive", PngFilter::Adaptive}};

// The value `name` stands for in `table`, in any letter case; false if none.
template <typename Value, std::size_t N>
bool find_named(const Named<Value> (&table)[N], std::string name, Value& value) {
    // The name is a copy, so the caller's string is untouched. Taking unsigned char matters:
    // tolower() is undefined for most negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Named<Value>& entry : table) {
        if (name == entry.name) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

}  // namespace

bool file_kind_for_format(const std::string& name, FileKind& kind) {
    return find_named(kKinds, name, kind);
}

bool file_kind_for_name(const std::string& path, FileKind& kind) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "out.d/image" has no extension, while
    // "out.d/image.PNG" gives png.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return file_kind_for_format(path.substr(dot + 1), kind);
}

const char* extension_of(FileKind kind) {
    for (const Named<FileKind>& k : kKinds)
        if (k.value == kind) return k.name;
    return "";
}

Target target_for(FileKind kind) {
    switch (kind) {
        case FileKind::Png: return Target::Png;
        case FileKind::Pbm: return Target::Bilevel;
        case FileKind::Pgm: return Target::Grey;
        case FileKind::Ppm: return Target::Colour;
        case FileKind::Pnm:
        case FileKind::Pam: return Target::Natural;
    }
    // Reached only by a value outside the enumerators handled above.
    return Target::Natural;
}

bool png_filter_for_name(const std::string& name, PngFilter& filter) {
    return find_named(kFilters, name, filter);
}

}  // namespace rashost
