#include "rashost/pixels.h"

#include "host/kit/raster_format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rashost {

namespace {

std::uint8_t bits_at(const std::uint8_t* line, std::uint32_t x, unsigned depth) {
    const std::uint64_t bit = std::uint64_t{x} * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    return static_cast<std::uint8_t>(line[bit / 8] >> shift & ((1u << depth) - 1));
}

// The eight pixels of every stored bilevel byte (1 = black), `Channels` bytes each, 0 or 255.
template <unsigned Channels>
constexpr auto kMonoPixels = [] {
    std::array<std::array<std::uint8_t, 8 * Channels>, 256> t{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned c = 0; c < Channels; ++c)
                t[byte][k * Channels + c] = byte >> (7 - k) & 1 ? 0 : 255;
    return t;
}();

// Bilevel rows to `Channels` bytes a pixel: a stored byte, eight pixels, at a time.
template <unsigned Channels>
void expand_mono(const std::uint8_t* in, std::uint32_t width, std::uint8_t* out) {
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8, out += 8 * Channels)
        std::memcpy(out, kMonoPixels<Channels>[in[x / 8]].data(), 8 * Channels);
    for (; x < width; ++x) {
        const std::uint8_t v = bits_at(in, x, 1) ? 0 : 255;
        for (unsigned c = 0; c < Channels; ++c) *out++ = v;
    }
}

// Indexes of `Depth` bits (packed from the high bit) to their colours, three bytes a pixel: a
// stored byte, 8 / Depth pixels, at a time. Every pixel but the row's last is stored as four
// bytes, its colour and a byte the next pixel overwrites, from a copy of the colours made per
// row when the row is long enough to repay it.
template <unsigned Depth>
void colour_indexes(const PixelPlan& p, const std::uint8_t* in, std::uint8_t* out) {
    constexpr unsigned kPerByte = 8 / Depth, kMask = (1u << Depth) - 1, kColours = 1u << Depth;
    const std::uint32_t width = p.width;
    std::uint32_t x = 0;
    if (width > 4 * kColours) {
        std::array<std::array<std::uint8_t, 4>, kColours> quads;
        for (unsigned i = 0; i < kColours; ++i)
            quads[i] = {p.colour[i].r, p.colour[i].g, p.colour[i].b, 0};
        // Whole stored bytes while at least one pixel follows them.
        for (; x + kPerByte < width; x += kPerByte) {
            const unsigned byte = in[x / kPerByte];
            for (unsigned k = 0; k < kPerByte; ++k, out += 3)
                std::memcpy(out, quads[byte >> (8 - Depth * (k + 1)) & kMask].data(), 4);
        }
    }
    for (; x < width; ++x, out += 3) {
        const Rgb& c = p.colour[Depth == 8 ? in[x] : bits_at(in, x, Depth)];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    }
}

// A 24-bit source to a packed layout: every pixel's colour through plan.table and plan.value;
// false at a colour the table does not hold.
bool pack_colours(const PixelPlan& p, const std::uint8_t* in, std::uint8_t* out) {
    const bool rgb = p.source == Source::RgbBytes;
    const unsigned b = p.bits;
    if (b < 8) std::memset(out, 0, p.row_bytes());
    std::uint32_t lastKey = 0xFFFFFFFF;
    std::uint8_t v = 0;
    for (std::uint32_t x = 0; x < p.width; ++x, in += 3) {
        const std::uint32_t key = rgb ? ColourTable::key_of({in[0], in[1], in[2]})
                                      : ColourTable::key_of({in[2], in[1], in[0]});
        if (key != lastKey) {
            std::uint8_t index = 0;
            if (!p.table.find(key, index)) return false;
            lastKey = key;
            v = p.value[index];
        }
        if (b == 8) {
            out[x] = v;
        } else {
            const std::uint64_t bit = std::uint64_t{x} * b;
            out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - b - bit % 8));
        }
    }
    return true;
}

// A 24-bit source to 8-bit grey or bilevel: every pixel's luma, thresholded for bilevel.
void reduce_colours(const PixelPlan& p, const std::uint8_t* in, std::uint8_t* out) {
    const bool rgb = p.source == Source::RgbBytes;
    if (p.layout == Layout::Bilevel) std::memset(out, 0, p.row_bytes());
    for (std::uint32_t x = 0; x < p.width; ++x, in += 3) {
        const std::uint8_t level = luma(rgb ? Rgb{in[0], in[1], in[2]} : Rgb{in[2], in[1], in[0]});
        if (p.layout != Layout::Bilevel) {
            out[x] = level;
        } else if (is_dark(level)) {
            out[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
}

// The smallest PNG bit depth that holds `count` distinct values.
unsigned bits_for(std::size_t count) {
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < count) bits *= 2;
    return bits;
}

// Grey level i of a ramp of 2^bits levels, as 8-bit: 0 and 255 at the ends, evenly between.
std::uint8_t ramp(unsigned i, unsigned bits) {
    return static_cast<std::uint8_t>(i * 255u / ((1u << bits) - 1));
}

bool is_grey(const Rgb& c) { return c.r == c.g && c.g == c.b; }

// Keeps the bits of the last byte that belong to pixels; the rest become zero.
void mask_tail(std::uint8_t* out, std::size_t bytes, std::uint64_t bitsUsed) {
    if (bitsUsed % 8 != 0) out[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - bitsUsed % 8));
}

// Indexed source to a packed layout: every stored index through plan.value.
void pack_values(const PixelPlan& p, const std::uint8_t* in, std::uint8_t* out) {
    const unsigned d = p.depth, b = p.bits;
    if (d == 8 && b == 8) {
        for (std::uint32_t x = 0; x < p.width; ++x) out[x] = p.value[in[x]];
        return;
    }
    std::memset(out, 0, p.row_bytes());
    for (std::uint32_t x = 0; x < p.width; ++x) {
        const std::uint8_t v = p.value[d == 8 ? in[x] : bits_at(in, x, d)];
        const std::uint64_t bit = std::uint64_t{x} * b;
        out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - b - bit % 8));
    }
}

// A 24-bit image of at most 256 colours, for PNG: indexed at the bit depth that fits them, or
// grey when they are all grey levels (at the fewest bits that hold them exactly).
bool plan_few_colours(const RasterImage& image, PixelPlan& plan) {
    for (const Rgb& c : image.colours) plan.table.add(c);
    const std::vector<Rgb>& colours = plan.table.colours();
    plan.bits = 8;
    if (std::all_of(colours.begin(), colours.end(), is_grey)) {
        for (unsigned bits : {1u, 2u, 4u}) {
            const unsigned step = 255 / ((1u << bits) - 1);
            if (std::all_of(colours.begin(), colours.end(),
                            [step](const Rgb& c) { return c.r % step == 0; })) {
                plan.bits = bits;
                break;
            }
        }
        const unsigned step = 255 / ((1u << plan.bits) - 1);
        for (std::size_t i = 0; i < colours.size(); ++i)
            plan.value[i] = static_cast<std::uint8_t>(colours[i].r / step);
        plan.layout = Layout::Grey;
        return true;
    }
    plan.palette = colours;
    for (std::size_t i = 0; i < colours.size(); ++i) plan.value[i] = static_cast<std::uint8_t>(i);
    plan.layout = Layout::Indexed;
    plan.bits = bits_for(colours.size());
    return true;
}

}  // namespace

bool ColourTable::add(const Rgb& c) {
    const std::uint32_t key = key_of(c);
    for (std::size_t s = slot_of(key);; s = (s + 1) % kSlots) {
        if (keys_[s] == key) return true;
        if (keys_[s] == kEmpty) {
            if (colours_.size() == 256) {
                overflowed_ = true;
                return false;
            }
            keys_[s] = key;
            index_[s] = static_cast<std::uint8_t>(colours_.size());
            colours_.push_back(c);
            return true;
        }
    }
}

bool ColourTable::add_row(const std::uint8_t* in, std::uint32_t width, bool rgbOrder) {
    if (overflowed_) return false;
    std::uint32_t last = kEmpty;
    for (std::uint32_t x = 0; x < width; ++x, in += 3) {
        const Rgb c = rgbOrder ? Rgb{in[0], in[1], in[2]} : Rgb{in[2], in[1], in[0]};
        const std::uint32_t key = key_of(c);
        if (key == last) continue;  // runs of one colour are common
        last = key;
        if (!add(c)) return false;
    }
    return true;
}

bool ColourTable::find(std::uint32_t key, std::uint8_t& index) const {
    for (std::size_t s = slot_of(key);; s = (s + 1) % kSlots) {
        if (keys_[s] == key) {
            index = index_[s];
            return true;
        }
        if (keys_[s] == kEmpty) return false;
    }
}

std::size_t PixelPlan::row_bytes() const {
    if (layout == Layout::Rgb) return std::size_t{width} * 3;
    return static_cast<std::size_t>((std::uint64_t{width} * bits + 7) / 8);
}

bool source_of(const RasterImage& image, Source& source, std::string& error) {
    const std::uint32_t d = image.depth;
    if (d == 1 && image.map.empty()) {
        source = Source::Mono;
    } else if ((d == 1 || d == 2 || d == 4 || d == 8) && !image.map.empty()) {
        source = Source::Indexed;
    } else if (d == 8) {
        source = Source::Grey;
    } else if (d == 24) {
        // A colour map on a 24-bit image is ignored: the pixels are the colours.
        source = image.type == raskit::kTypeRgb ? Source::RgbBytes : Source::Bgr;
    } else if (d == 2 || d == 4) {
        error = "depth " + std::to_string(d) + " without a colour map is not supported";
        return false;
    } else {
        error = "unsupported depth " + std::to_string(d);
        return false;
    }
    return true;
}

bool plan_pixels(const RasterImage& image, Target target, PixelPlan& plan, std::string& error) {
    plan = PixelPlan{};
    if (!source_of(image, plan.source, error)) return false;
    plan.width = image.width;
    plan.depth = image.depth;
    auto set = [&](Layout layout, unsigned bits) {
        plan.layout = layout;
        plan.bits = bits;
        return true;
    };
    switch (plan.source) {
        case Source::Mono:
            switch (target) {
                case Target::Png: return set(Layout::Grey, 1);
                case Target::Natural:
                case Target::Bilevel: return set(Layout::Bilevel, 1);
                case Target::Grey: return set(Layout::Grey, 8);
                case Target::Colour: return set(Layout::Rgb, 8);
            }
            break;
        case Source::Grey:
            if (target == Target::Bilevel) {
                for (unsigned i = 0; i < 256; ++i)
                    plan.value[i] = is_dark(static_cast<std::uint8_t>(i)) ? 1 : 0;
                return set(Layout::Bilevel, 1);
            }
            return set(target == Target::Colour ? Layout::Rgb : Layout::Grey, 8);
        case Source::Bgr:
        case Source::RgbBytes:
            if (target == Target::Bilevel || target == Target::Grey) {
                plan.byLuma = true;
                return target == Target::Grey ? set(Layout::Grey, 8) : set(Layout::Bilevel, 1);
            }
            if (target != Target::Png || image.colours.empty() || image.colours.size() > 256)
                return set(Layout::Rgb, 8);
            return plan_few_colours(image, plan);
        case Source::Indexed: break;
    }

    // Indexed: the colour of every stored index; indexes past the colour map are black.
    const std::size_t indexes = std::size_t{1} << image.depth;
    const std::size_t known = std::min(image.map.size(), indexes);
    for (std::size_t i = 0; i < known; ++i) plan.colour[i] = image.map[i];
    const bool allGrey = std::all_of(plan.colour.begin(), plan.colour.begin() + indexes, is_grey);
    switch (target) {
        case Target::Bilevel:
            for (std::size_t i = 0; i < indexes; ++i)
                plan.value[i] = is_dark(luma(plan.colour[i])) ? 1 : 0;
            return set(Layout::Bilevel, 1);
        case Target::Colour: return set(Layout::Rgb, 8);
        case Target::Natural:
            if (!allGrey) return set(Layout::Rgb, 8);
            [[fallthrough]];
        case Target::Grey:
            for (std::size_t i = 0; i < indexes; ++i) plan.value[i] = luma(plan.colour[i]);
            return set(Layout::Grey, 8);
        case Target::Png: break;
    }

    // PNG: the colour map becomes the palette, with black added when indexes past the map can
    // occur and the map holds no black of its own.
    plan.palette.assign(image.map.begin(), image.map.begin() + static_cast<long>(known));
    std::size_t black = 0;
    if (known < indexes) {
        const auto it = std::find(plan.palette.begin(), plan.palette.end(), Rgb{});
        black = static_cast<std::size_t>(it - plan.palette.begin());
        if (it == plan.palette.end()) plan.palette.push_back(Rgb{});
    }
    for (std::size_t i = 0; i < indexes; ++i)
        plan.value[i] = static_cast<std::uint8_t>(i < known ? i : black);
    const unsigned bits = bits_for(plan.palette.size());
    // A palette that is exactly the grey ramp of its bit depth is written as grey.
    bool greyRamp = plan.palette.size() == (std::size_t{1} << bits);
    for (std::size_t i = 0; greyRamp && i < plan.palette.size(); ++i) {
        const std::uint8_t level = ramp(static_cast<unsigned>(i), bits);
        greyRamp = plan.palette[i] == Rgb{level, level, level};
    }
    if (greyRamp) {
        plan.palette.clear();
        return set(Layout::Grey, bits);
    }
    // A large palette of grey levels only is written as 8-bit grey: its levels filter and
    // compress far better than indexes do.
    const bool paletteGrey = std::all_of(plan.palette.begin(), plan.palette.end(), is_grey);
    if (bits == 8 && paletteGrey) {
        for (std::size_t i = 0; i < indexes; ++i) plan.value[i] = plan.colour[i].r;
        plan.palette.clear();
        return set(Layout::Grey, 8);
    }
    return set(Layout::Indexed, bits);
}

bool convert_row(const PixelPlan& p, const std::uint8_t* in, std::uint8_t* out) {
    const std::uint32_t w = p.width;
    switch (p.source) {
        case Source::Mono: {
            const std::size_t n = (std::size_t{w} + 7) / 8;
            if (p.layout == Layout::Bilevel) {
                std::memcpy(out, in, n);
                mask_tail(out, n, w);
            } else if (p.layout == Layout::Grey && p.bits == 1) {
                for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
                mask_tail(out, n, w);
            } else if (p.channels() == 3) {
                expand_mono<3>(in, w, out);
            } else {
                expand_mono<1>(in, w, out);
            }
            return true;
        }
        case Source::Indexed:
            if (p.layout == Layout::Rgb) {
                switch (p.depth) {
                    case 1: colour_indexes<1>(p, in, out); break;
                    case 2: colour_indexes<2>(p, in, out); break;
                    case 4: colour_indexes<4>(p, in, out); break;
                    default: colour_indexes<8>(p, in, out); break;
                }
            } else {
                pack_values(p, in, out);
            }
            return true;
        case Source::Grey:
            if (p.layout == Layout::Grey) {
                std::memcpy(out, in, w);
                return true;
            }
            if (p.layout == Layout::Bilevel) {
                pack_values(p, in, out);
                return true;
            }
            for (std::uint32_t x = 0; x < w; ++x)
                out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = in[x];
            return true;
        case Source::Bgr:
        case Source::RgbBytes:
            if (p.byLuma) {
                reduce_colours(p, in, out);
                return true;
            }
            if (p.layout != Layout::Rgb) return pack_colours(p, in, out);
            if (p.source == Source::RgbBytes) {
                std::memcpy(out, in, std::size_t{w} * 3);
                return true;
            }
            for (std::uint32_t x = 0; x < w; ++x) {
                out[x * 3] = in[x * 3 + 2];
                out[x * 3 + 1] = in[x * 3 + 1];
                out[x * 3 + 2] = in[x * 3];
            }
            return true;
    }
    return true;
}

}  // namespace rashost
