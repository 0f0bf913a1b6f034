// The loader's reader of pushed pieces, with the module linked in and the kit's accounted
// memory: any split of a file into pieces gives the rows of one piece, every row is delivered
// by the piece that completes it, the input kept between pieces stays below one row's worth,
// and every unreadable file fails with its own kind of failure, keeping the rows that arrived.
#include <gtest/gtest.h>

#include <random>

#include "pixbuf/push_reader.h"
#include "tests/kit/memory.h"
#include "tests/kit/raster_gen.h"

namespace {

using raspixbuf::Failure;
using raspixbuf::PushReader;
using testkit::Bytes;

// The caller's image: RGB rows, and every rows_done range in order.
class Image final : public raspixbuf::RowSink {
public:
    bool prepare(std::uint32_t width, std::uint32_t height, Failure& failure,
                 std::string& message) override {
        if (std::uint64_t{width} * height * 3 > (64u << 20)) {
            failure = Failure::NoMemory;
            message = "too large for the test";
            return false;
        }
        width_ = width;
        pixels.assign(std::size_t{width} * height * 3, 0xEE);
        ++prepared;
        return true;
    }
    std::uint8_t* row(std::uint32_t y) override { return &pixels[std::size_t{y} * width_ * 3]; }
    void rows_done(std::uint32_t first, std::uint32_t count) override {
        EXPECT_EQ(first, done);
        EXPECT_GT(count, 0u);
        done = first + count;
    }

    Bytes pixels;
    std::uint32_t done = 0;
    int prepared = 0;

private:
    std::uint32_t width_ = 0;
};

testkit::RasterFile file_of(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                            std::uint32_t mapEntries, std::uint32_t type, std::uint32_t seed) {
    testkit::RasterFile f;
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.type = type;
    f.maptype = mapEntries > 0 ? 1 : 0;
    for (std::uint32_t i = 0; i < mapEntries * 3; ++i)
        f.map.push_back(static_cast<std::uint8_t>(i * 41));
    f.pixels =
        testkit::mixed_pixels(std::size_t{raskit::stored_row_bytes(width, depth)} * height, seed);
    if (type == 2) {
        std::mt19937 rng(seed);
        f.pixels = testkit::encode_runs(f.pixels, &rng);
    }
    return f;
}

struct Outcome {
    bool ok = false;
    Failure failure = Failure::None;
    std::uint32_t rows = 0;
    Bytes pixels;
};

// Feeds `bytes` in pieces of the sizes `next` gives, then ends the input.
template <typename NextSize>
Outcome read_in_pieces(const Bytes& bytes, NextSize next, std::size_t* maxKept = nullptr,
                       std::uint64_t* rowInput = nullptr) {
    testkit::HostMemory memory;
    Outcome out;
    {
        Image image;
        const raskit::Entries e = raskit::linked_entries();
        PushReader reader(e, RAS_FILTER_ID, image);
        bool fed = true;
        for (std::size_t at = 0; at < bytes.size() && fed;) {
            const std::size_t n = std::min(next(), bytes.size() - at);
            fed = reader.feed(bytes.data() + at, n);
            at += n;
            if (maxKept != nullptr) *maxKept = std::max(*maxKept, reader.kept_input());
        }
        out.ok = fed && reader.finish();
        out.failure = reader.failure();
        out.rows = reader.rows();
        out.pixels = image.pixels;
        // A cut file's last row is announced too, once it is final.
        EXPECT_GE(image.done, reader.rows());
        EXPECT_LE(image.done, reader.rows() + 1);
        EXPECT_LE(image.prepared, 1);
        if (rowInput != nullptr) *rowInput = reader.row_input();
    }
    EXPECT_EQ(memory.live_handles(), 0u);
    EXPECT_TRUE(memory.errors().empty());
    return out;
}

Outcome read_whole(const Bytes& bytes) {
    return read_in_pieces(bytes, [&] { return bytes.size(); });
}

// The RGB rows rasconv's conversion gives for a whole file in memory, the cut row included
// (what arrived of it, the rest blank), without the rows the file lacks.
Bytes rasconv_rows(const Bytes& bytes) {
    struct Collect final : rashost::RowOutput {
        const rashost::PixelPlan* plan = nullptr;
        Bytes rgb;
        bool row(const std::uint8_t* stored, std::uint32_t) override {
            const std::size_t at = rgb.size();
            rgb.resize(at + plan->row_bytes());
            return rashost::convert_row(*plan, stored, &rgb[at]);
        }
        bool blank_rows(const std::uint8_t*, std::uint32_t, std::uint32_t) override { return true; }
    };
    testkit::HostMemory memory;
    const raskit::Entries e = raskit::linked_entries();
    rashost::MemoryInput input(bytes.data(), bytes.size());
    rashost::Conversion c(e, input, RAS_FILTER_ID);
    rashost::RasterImage image;
    rashost::PixelPlan plan;
    std::string error;
    Collect rows;
    rows.plan = &plan;
    if (!c.start("file").ok() || !c.image(image).ok() ||
        !rashost::plan_pixels(image, rashost::Target::Colour, plan, error))
        return {};
    c.set_output(&rows);
    while (c.read()) {
    }
    std::vector<std::string> warnings;
    c.end(warnings);
    return rows.rgb;
}

TEST(PushReader, AnyPiecesGiveTheRowsOfOnePiece) {
    struct Case {
        std::uint32_t width, height, depth, mapEntries, type;
    };
    const Case cases[] = {{13, 9, 1, 0, 1},   {9, 7, 1, 2, 2},    {7, 11, 2, 4, 1},
                          {11, 6, 4, 9, 2},   {5, 40, 8, 0, 2},   {17, 8, 8, 256, 1},
                          {301, 9, 24, 0, 2}, {301, 9, 24, 0, 3}, {1001, 5, 8, 0, 2},
                          {2, 300, 8, 0, 2},  {700, 4, 24, 0, 1}};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const Bytes bytes =
            file_of(c.width, c.height, c.depth, c.mapEntries, c.type, ++seed).bytes();
        const Outcome whole = read_whole(bytes);
        ASSERT_TRUE(whole.ok) << c.width << "x" << c.height << " depth " << c.depth;
        ASSERT_EQ(whole.rows, c.height);
        for (std::size_t size : {1u, 2u, 3u, 31u, 127u, 128u, 129u, 1000u}) {
            std::size_t maxKept = 0;
            std::uint64_t rowInput = 0;
            const Outcome pieces = read_in_pieces(
                bytes, [&] { return size; }, &maxKept, &rowInput);
            EXPECT_TRUE(pieces.ok);
            EXPECT_EQ(pieces.pixels, whole.pixels) << "pieces of " << size;
            // The input kept between pieces is less than the next row could need, plus the
            // header and colour map before the section starts.
            EXPECT_LT(maxKept, std::max<std::uint64_t>(rowInput, 32 + c.mapEntries * 3 + size))
                << "pieces of " << size;
        }
        std::mt19937 rng(seed);
        const Outcome random = read_in_pieces(bytes, [&] { return 1 + rng() % 300; });
        EXPECT_EQ(random.pixels, whole.pixels);
    }
}

// Plain rows: the piece that completes a row delivers it, and no row comes early.
TEST(PushReader, EveryPieceDeliversTheRowsItCompletes) {
    const testkit::RasterFile f = file_of(10, 12, 8, 0, raskit::kTypeStandard, 7);
    const Bytes bytes = f.bytes();
    testkit::HostMemory memory;
    Image image;
    const raskit::Entries e = raskit::linked_entries();
    PushReader reader(e, RAS_FILTER_ID, image);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        ASSERT_TRUE(reader.feed(&bytes[at], 1));
        const std::size_t pixelBytes = at + 1 > 32 ? at + 1 - 32 : 0;
        EXPECT_EQ(reader.rows(), pixelBytes / 10) << "after byte " << at;
    }
    EXPECT_TRUE(reader.finish());
}

testkit::RasterFile with(testkit::RasterFile f, void (*change)(testkit::RasterFile&)) {
    change(f);
    return f;
}

TEST(PushReader, UnreadableFilesFailWithTheirKind) {
    const testkit::RasterFile plain = file_of(9, 6, 8, 20, raskit::kTypeStandard, 3);
    const testkit::RasterFile runs = file_of(40, 6, 8, 0, raskit::kTypeByteRun, 4);
    const Bytes p = plain.bytes(), r = runs.bytes();
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // The whole rows the byte-run file's data gives when its last 5 bytes are cut.
    rashost::RasterHeader runHeader = rashost::parse_header(r.data());
    rashost::DecodedLength decoded(runHeader);
    decoded.feed(r.data() + 32, r.size() - 32 - 5);
    const auto runRows = static_cast<std::uint32_t>(decoded.bytes() / 40);
    ASSERT_LT(runRows, 6u);
    struct Case {
        const char* name;
        Bytes bytes;
        Failure failure;
        std::uint32_t rows;             // whole rows delivered before the failure
        const Bytes* source = nullptr;  // a cut file: what it was cut from
        std::size_t rowBytes = 0;       // and its RGB row
        Bytes rgb = {};                 // the RGB rows the file gives, the cut one included
    };
    const Case cases[] = {
        {"empty", {}, Failure::Unreadable, 0},
        {"cut in header", cut(p, 20), Failure::Unreadable, 0},
        {"cut in colour map", cut(p, 32 + 30), Failure::Unreadable, 0},
        {"cut in a plain row", cut(p, 32 + 60 + 25), Failure::Cut, 2, &p, 27},
        {"cut at a row end", cut(p, 32 + 60 + 30), Failure::Cut, 3, &p, 27},
        {"cut in byte-run data", cut(r, r.size() - 5), Failure::Cut, runRows, &r, 120},
        // Width 1, height 2, depth 8: the last row's pad byte is missing.
        {"the last row's pad missing",
         {0x59, 0xa6, 0x6a, 0x95, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,    8, 0,   0,
          0,    4,    0,    0,    0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0x22},
         Failure::Cut,
         1,
         nullptr,
         3,
         {0x11, 0x11, 0x11, 0x22, 0x22, 0x22}},
        {"wrong magic", with(plain, [](auto& f) { f.magic ^= 1; }).bytes(), Failure::Unreadable, 0},
        {"width 0", with(plain, [](auto& f) { f.width = 0; }).bytes(), Failure::Unreadable, 0},
        {"height 0", with(plain, [](auto& f) { f.height = 0; }).bytes(), Failure::Unreadable, 0},
        {"depth 0", with(plain, [](auto& f) { f.depth = 0; }).bytes(), Failure::Unreadable, 0},
        {"colour map of no whole entry", with(plain, [](auto& f) { f.maplength = 2; }).bytes(),
         Failure::Unreadable, 0},
        {"depth 16", file_of(5, 3, 16, 0, raskit::kTypeStandard, 5).bytes(), Failure::Unsupported,
         0},
        {"depth 32", file_of(5, 3, 32, 0, raskit::kTypeStandard, 5).bytes(), Failure::Unsupported,
         0},
        {"depth 2 without map", file_of(5, 3, 2, 0, raskit::kTypeStandard, 5).bytes(),
         Failure::Unsupported, 0},
        {"depth 4 without map", file_of(5, 3, 4, 0, raskit::kTypeByteRun, 5).bytes(),
         Failure::Unsupported, 0},
        {"row beyond the limit", with(plain, [](auto& f) { f.width = 70000; }).bytes(),
         Failure::Unsupported, 0},
        {"height beyond INT_MAX", with(plain, [](auto& f) { f.height = 0x80000000u; }).bytes(),
         Failure::NoMemory, 0},
        {"more than the caller holds", with(plain, [](auto& f) { f.height = 30000000; }).bytes(),
         Failure::NoMemory, 0},
    };
    for (const Case& c : cases) {
        for (std::size_t size : {std::size_t{1}, std::max<std::size_t>(c.bytes.size(), 1)}) {
            const Outcome o = read_in_pieces(c.bytes, [&] { return size; });
            EXPECT_FALSE(o.ok) << c.name;
            EXPECT_EQ(o.failure, c.failure) << c.name;
            EXPECT_EQ(o.rows, c.rows) << c.name;
            if (c.rowBytes == 0) continue;
            // The whole rows that arrived stay.
            const auto arrived = static_cast<std::ptrdiff_t>(c.rows * c.rowBytes);
            if (c.source != nullptr) {
                const Outcome whole = read_whole(*c.source);
                EXPECT_TRUE(
                    std::equal(o.pixels.begin(), o.pixels.begin() + arrived, whole.pixels.begin()))
                    << c.name;
            }
            // The row the data ended in is rasconv's: what arrived of it, the rest blank.
            const Bytes expected = c.rgb.empty() ? rasconv_rows(c.bytes) : c.rgb;
            EXPECT_GE(expected.size(), c.rows * c.rowBytes) << c.name;
            EXPECT_LE(expected.size(), (c.rows + 1) * c.rowBytes) << c.name;
            EXPECT_EQ(Bytes(o.pixels.begin(),
                            o.pixels.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                      expected)
                << c.name << ", pieces of " << size;
            if (!c.rgb.empty()) {
                EXPECT_EQ(rasconv_rows(c.bytes), c.rgb) << c.name;
            }
        }
    }
}

}  // namespace

namespace {

// A cut file gives rasconv's rows, the row the data ends in included, whatever the pieces and
// wherever the cut: inside a literal, an escape, a count, a run's value, a run across rows.
TEST(PushReader, CutFilesGiveRasconvsRowsInAnyPieces) {
    const testkit::RasterFile runs = file_of(9, 40, 8, 0, 2, 11);
    const testkit::RasterFile plain = file_of(5, 6, 24, 0, 1, 12);
    for (const testkit::RasterFile* f : {&runs, &plain}) {
        const Bytes whole = f->bytes();
        std::size_t cutRows = 0;  // cuts whose last row is cut short, not at a row's end
        for (std::size_t size = 33; size < whole.size(); ++size) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            const Bytes expected = rasconv_rows(cut);
            rashost::DecodedLength decoded(rashost::parse_header(cut.data()));
            decoded.feed(cut.data() + 32, size - 32);
            if (decoded.bytes() % raskit::stored_row_bytes(f->width, f->depth) != 0) ++cutRows;
            for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{50}, size}) {
                const Outcome o = read_in_pieces(cut, [&] { return piece; });
                EXPECT_FALSE(o.ok);
                EXPECT_EQ(o.failure, Failure::Cut);
                ASSERT_GE(o.pixels.size(), expected.size());
                EXPECT_EQ(Bytes(o.pixels.begin(),
                                o.pixels.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                          expected)
                    << "type " << f->type << " cut at " << size << ", pieces of " << piece;
            }
        }
        EXPECT_GT(cutRows, 10u) << "type " << f->type << ": " << cutRows;
    }
}

}  // namespace
