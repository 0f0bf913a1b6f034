// The loader's reader of pushed pieces, with the module linked in and the kit's accounted
// memory: any split of a file into pieces gives the rows of one piece, every row is delivered
// by the piece that completes it, the input kept between pieces stays below one row's worth,
// and every unreadable file fails with its own kind of failure, keeping the rows that arrived.
#include <gtest/gtest.h>

#include <random>

#include "pixbuf/push_reader.h"
#include "tests/raster_gen.h"

namespace {

using raspixbuf::Failure;
using raspixbuf::PushReader;
using testhost::Bytes;

// The caller's image: RGB rows, and every rows_done range in order.
class Image final : public raspixbuf::RowSink {
public:
    bool prepare(std::uint32_t width, std::uint32_t height, Failure& failure,
                 std::string& message) override {
        // The size is computed in 64 bits and limited to 67,108,864 bytes. The case 9 x 30000000
        // needs 810,000,000, so it is refused here with `pixels` still empty.
        if (std::uint64_t{width} * height * 3 > (64u << 20)) {
            failure = Failure::NoMemory;
            message = "too large for the test";
            return false;
        }
        width_ = width;
        // The fill 0xEE marks bytes nothing has written yet. The cut-file checks accept it as
        // blank, so changing it here means changing it there.
        pixels.assign(std::size_t{width} * height * 3, 0xEE);
        ++prepared;
        return true;
    }
    // Rows are packed at width * 3 bytes with no padding. The pointer is valid only while `pixels`
    // keeps its storage, and `y` is not checked.
    std::uint8_t* row(std::uint32_t y) override { return &pixels[std::size_t{y} * width_ * 3]; }
    void rows_done(std::uint32_t first, std::uint32_t count) override {
        // Ranges must join up without gap or repeat: (0, 2) must be followed by one starting at 2.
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

// The same arguments give the same file, because the generator below starts from `seed`.
raskit::RasterFile file_of(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                           std::uint32_t mapEntries, std::uint32_t type, std::uint32_t seed) {
    raskit::RasterFile f;
    f.width = width;
    f.height = height;
    f.depth = depth;
    f.type = type;
    f.maptype = mapEntries > 0 ? 1 : 0;
    for (std::uint32_t i = 0; i < mapEntries * 3; ++i)
        f.map.push_back(static_cast<std::uint8_t>(i * 41));
    // Sizes are in stored rows, which include padding: 9 pixels of depth 8 take 10 bytes, so 6
    // rows take 60.
    f.pixels =
        testhost::mixed_pixels(std::size_t{raskit::stored_row_bytes(width, depth)} * height, seed);
    // Only type 2 is encoded; types 1 and 3 keep their rows as they are.
    if (type == 2) {
        std::mt19937 rng(seed);
        f.pixels = testhost::rle_encode(f.pixels, rng);
    }
    return f;
}

// Holds copies of the results, since the reader and the image are gone by the time a caller looks
// at them.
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
    // Declared outside the inner block so that it outlives the reader; the leak check after the
    // block then sees what the reader's destructor left behind.
    raskit::HostMemory memory;
    Outcome out;
    {
        Image image;
        const raskit::Entries e = raskit::linked_entries();
        PushReader reader(e, RAS_FILTER_ID, image);
        bool fed = true;
        // Feeding stops at the first refused piece. Empty input skips the loop altogether, so only
        // `finish` can report its failure.
        for (std::size_t at = 0; at < bytes.size() && fed;) {
            // `next` must not return 0, or `at` would never advance. The last piece is trimmed to
            // the bytes that remain.
            const std::size_t n = std::min(next(), bytes.size() - at);
            fed = reader.feed(bytes.data() + at, n);
            at += n;
            if (maxKept != nullptr) *maxKept = std::max(*maxKept, reader.kept_input());
        }
        // After a refused piece `finish` is not called, so `failure()` still tells what `feed` ran
        // into.
        out.ok = fed && reader.finish();
        out.failure = reader.failure();
        out.rows = reader.rows();
        out.pixels = image.pixels;
        // Checked for failed reads too: the rows announced to the sink and the reader's own count
        // must agree however the input ended.
        EXPECT_EQ(image.done, reader.rows());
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

TEST(PushReader, AnyPiecesGiveTheRowsOfOnePiece) {
    struct Case {
        std::uint32_t width, height, depth, mapEntries, type;
    };
    // Row sizes lie on both sides of the piece sizes: 2-byte rows let one piece complete many,
    // while the 2100-byte rows of 700 x 24 need several pieces even at 1000.
    const Case cases[] = {{13, 9, 1, 0, 1},   {9, 7, 1, 2, 2},    {7, 11, 2, 4, 1},
                          {11, 6, 4, 9, 2},   {5, 40, 8, 0, 2},   {17, 8, 8, 256, 1},
                          {301, 9, 24, 0, 2}, {301, 9, 24, 0, 3}, {1001, 5, 8, 0, 2},
                          {2, 300, 8, 0, 2},  {700, 4, 24, 0, 1}};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const Bytes bytes =
            file_of(c.width, c.height, c.depth, c.mapEntries, c.type, ++seed).bytes();
        // This outcome is the reference for the splits below, so the test stops if it is not a
        // complete read.
        const Outcome whole = read_whole(bytes);
        ASSERT_TRUE(whole.ok) << c.width << "x" << c.height << " depth " << c.depth;
        ASSERT_EQ(whole.rows, c.height);
        for (std::size_t size : {1u, 2u, 3u, 31u, 127u, 128u, 129u, 1000u}) {
            // Highest amount kept after any piece. With 256 map entries and pieces of 129, the
            // second bound below is 32 + 768 + 129 = 929.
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
        // Sizes run from 1 to 300 and come from the case's seed, so a failing split can be
        // repeated.
        std::mt19937 rng(seed);
        const Outcome random = read_in_pieces(bytes, [&] { return 1 + rng() % 300; });
        EXPECT_EQ(random.pixels, whole.pixels);
    }
}

// Plain rows: the piece that completes a row delivers it, and no row comes early.
TEST(PushReader, EveryPieceDeliversTheRowsItCompletes) {
    // Width 10 needs no padding at depth 8, so a stored row is exactly 10 bytes and the division
    // below counts whole rows.
    const raskit::RasterFile f = file_of(10, 12, 8, 0, 1, 7);
    const Bytes bytes = f.bytes();
    // Must be declared before the reader: destruction runs in reverse order, so the reader can
    // still release its blocks.
    raskit::HostMemory memory;
    Image image;
    const raskit::Entries e = raskit::linked_entries();
    PushReader reader(e, RAS_FILTER_ID, image);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        ASSERT_TRUE(reader.feed(&bytes[at], 1));
        // The comparison keeps the unsigned subtraction from wrapping inside the header. At index
        // 40 there are 9 pixel bytes and no row; index 41 completes the first.
        const std::size_t pixelBytes = at + 1 > 32 ? at + 1 - 32 : 0;
        EXPECT_EQ(reader.rows(), pixelBytes / 10) << "after byte " << at;
    }
    EXPECT_TRUE(reader.finish());
}

// Takes the file by value, so the caller's `plain` stays unchanged from case to case.
raskit::RasterFile with(raskit::RasterFile f, void (*change)(raskit::RasterFile&)) {
    change(f);
    return f;
}

TEST(PushReader, UnreadableFilesFailWithTheirKind) {
    // Laid out as 32 header bytes, 60 of colour map and 6 rows of 10; the cut positions below are
    // sums of these.
    const raskit::RasterFile plain = file_of(9, 6, 8, 20, 1, 3);
    const raskit::RasterFile runs = file_of(40, 6, 8, 0, 2, 4);
    const Bytes p = plain.bytes(), r = runs.bytes();
    auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
    // The whole rows the byte-run file's data gives when its last 5 bytes are cut.
    rashost::RasterHeader runHeader = rashost::parse_header(r.data());
    rashost::DecodedLength decoded(runHeader);
    // This file has no colour map, so its data starts right after the 32-byte header.
    decoded.feed(r.data() + 32, r.size() - 32 - 5);
    const auto runRows = static_cast<std::uint32_t>(decoded.bytes() / 40);
    // Makes sure the cut really costs a row; it also keeps the blank-row check below inside the
    // image.
    ASSERT_LT(runRows, 6u);
    struct Case {
        const char* name;
        Bytes bytes;
        Failure failure;
        std::uint32_t rows;             // whole rows delivered before the failure
        const Bytes* source = nullptr;  // a cut file: what it was cut from
        std::size_t rowBytes = 0;       // and its RGB row
    };
    // 25 bytes of rows hold two whole rows and half of a third, hence 2. A cut at 30 ends cleanly
    // after row 3 but still fails, as the header promises 6. Delivered RGB rows are 9 * 3 = 27 and
    // 40 * 3 = 120 bytes.
    const Case cases[] = {
        {"empty", {}, Failure::Unreadable, 0},
        {"cut in header", cut(p, 20), Failure::Unreadable, 0},
        {"cut in colour map", cut(p, 32 + 30), Failure::Unreadable, 0},
        {"cut in a plain row", cut(p, 32 + 60 + 25), Failure::Cut, 2, &p, 27},
        {"cut at a row end", cut(p, 32 + 60 + 30), Failure::Cut, 3, &p, 27},
        {"cut in byte-run data", cut(r, r.size() - 5), Failure::Cut, runRows, &r, 120},
        {"wrong magic", with(plain, [](auto& f) { f.magic ^= 1; }).bytes(), Failure::Unreadable, 0},
        {"width 0", with(plain, [](auto& f) { f.width = 0; }).bytes(), Failure::Unreadable, 0},
        {"height 0", with(plain, [](auto& f) { f.height = 0; }).bytes(), Failure::Unreadable, 0},
        {"depth 0", with(plain, [](auto& f) { f.depth = 0; }).bytes(), Failure::Unreadable, 0},
        {"colour map of no whole entry", with(plain, [](auto& f) { f.maplength = 2; }).bytes(),
         Failure::Unreadable, 0},
        {"depth 16", file_of(5, 3, 16, 0, 1, 5).bytes(), Failure::Unsupported, 0},
        {"depth 32", file_of(5, 3, 32, 0, 1, 5).bytes(), Failure::Unsupported, 0},
        {"depth 2 without map", file_of(5, 3, 2, 0, 1, 5).bytes(), Failure::Unsupported, 0},
        {"depth 4 without map", file_of(5, 3, 4, 0, 2, 5).bytes(), Failure::Unsupported, 0},
        {"row beyond the limit", with(plain, [](auto& f) { f.width = 70000; }).bytes(),
         Failure::Unsupported, 0},
        {"height beyond INT_MAX", with(plain, [](auto& f) { f.height = 0x80000000u; }).bytes(),
         Failure::NoMemory, 0},
        {"more than the caller holds", with(plain, [](auto& f) { f.height = 30000000; }).bytes(),
         Failure::NoMemory, 0},
    };
    for (const Case& c : cases) {
        // Runs each case byte by byte and then in one piece, since the kind of failure and the row
        // count must not depend on the split.
        for (std::size_t size : {std::size_t{1}, std::max<std::size_t>(c.bytes.size(), 1)}) {
            const Outcome o = read_in_pieces(c.bytes, [&] { return size; });
            EXPECT_FALSE(o.ok) << c.name;
            EXPECT_EQ(o.failure, c.failure) << c.name;
            EXPECT_EQ(o.rows, c.rows) << c.name;
            // The remaining cases expect no rows, and their image may never have been prepared, so
            // there are no pixels to compare.
            if (c.source == nullptr) continue;
            // The rows that arrived stay; a row the data ended in is blank.
            const Outcome whole = read_whole(*c.source);
            const auto arrived = static_cast<std::ptrdiff_t>(c.rows * c.rowBytes);
            EXPECT_TRUE(
                std::equal(o.pixels.begin(), o.pixels.begin() + arrived, whole.pixels.begin()))
                << c.name;
            // The row after the delivered ones may be untouched (0xEE) or cleared (0); any other
            // value would be leftover data from a partial row.
            const auto next = o.pixels.begin() + arrived;
            EXPECT_TRUE(std::all_of(next, next + static_cast<std::ptrdiff_t>(c.rowBytes),
                                    [](std::uint8_t v) { return v == 0 || v == 0xEE; }))
                << c.name;
        }
    }
}

}  // namespace
