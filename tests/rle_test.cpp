// The run decoder's cases: how escapes, runs and literals become row bytes, where the rows are
// delivered among the stream calls, and what a stop leaves in the reading state.
#include <cstring>
#include <optional>

#include "raster/format.h"
#include "tests/kit/host_fixture.h"
#include "tests/kit/raster_gen.h"
#include "tests/kit/reference_reader.h"

using raskit::kTypeByteRun;
using razaz::row_geometry;
using razaz::RowGeometry;
using testkit::Bytes;
using testkit::HostTest;
using testkit::Log;
using testkit::RasterFile;
using testkit::Session;

namespace {

// Every call a read makes on the stream and the host, over all the calls that read the file.
struct TraceCase {
    const char* name;
    Bytes pixels;           // byte-run data of rows of 4 bytes, right after the 32-byte header
    std::uint32_t maxRead;  // bytes the stream hands out per Read
    Log trace;              // with the host stopping after the first row
    // The reading state the stop after the first row leaves.
    std::int32_t bufPos, bufCount;
    std::uint8_t rleState;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class RleTraceTest : public HostTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(RleTraceTest, RowsAreDeliveredTheMomentTheyAreComplete) {
    const TraceCase& c = GetParam();
    RasterFile f;
    f.width = 4;
    f.type = kTypeByteRun;
    f.pixels = c.pixels;
    auto& s = stream(f.bytes());
    Session session(host, s);
    host.progress = [](std::int32_t code, int lines) {
        return code == SOPROG_SCANLINE && lines == 0 ? SOPROG_STOP : code;
    };
    session.open();
    ASSERT_EQ(session.section(), 0);
    s.maxRead = c.maxRead;
    host.log.clear();
    VwStreamRead(s.host(), session.proc);
    std::uint8_t saved[32];
    VwGetData(saved, &session.proc->state);
    RasReadState st;
    std::memcpy(&st, saved, sizeof st);
    EXPECT_EQ(st.bufPos, c.bufPos);
    EXPECT_EQ(st.bufCount, c.bufCount);
    EXPECT_EQ(st.rleState, c.rleState);
    session.read_all();
    EXPECT_EQ(host.log, c.trace);
}

const std::string kStop = "SOProgress 8 0 -> 1";
const std::string kScan = "SOProgress 8 0 -> 8";
const std::string kEnd3 = "SOProgress 3 0 -> 3";
const std::string kEnd2 = "SOProgress 2 0 -> 2";

// A row completed by an escaped literal 0x80 (80 00), whole in the chunk or split across two,
// followed by another escape, a run, the end of the chunk, or the end of the data.
const TraceCase kTraceCases[] = {
    {"EscapedLiteralThenEscape",
     {0x41, 0x42, 0x43, 0x80, 0x00, 0x80, 0x00, 0x44, 0x45, 0x46},
     128,
     {"Seek(A) 0 32", "Read(A) 128 -> 10", "SOScanLine 41424380", kStop, "Tell(A) -> 42",
      "Seek(A) 0 42", "SOScanLine 80444546", kScan, "Read(A) 128 -> 0", kEnd3, kEnd2},
     5,
     5,
     0},
    {"EscapedLiteralThenRun",
     {0x41, 0x42, 0x43, 0x80, 0x00, 0x80, 0x02, 0x55, 0x46},
     128,
     {"Seek(A) 0 32", "Read(A) 128 -> 9", "SOScanLine 41424380", kStop, "Tell(A) -> 41",
      "Seek(A) 0 41", "SOScanLine 55555546", kScan, "Read(A) 128 -> 0", kEnd3, kEnd2},
     5,
     4,
     0},
    {"EscapedLiteralAtChunkEnd",
     {0x41, 0x42, 0x43, 0x80, 0x00, 0x44, 0x45, 0x46, 0x47},
     5,
     {"Seek(A) 0 32", "Read(A) 128 -> 5", "SOScanLine 41424380", kStop, "Tell(A) -> 37",
      "Seek(A) 0 37", "Read(A) 128 -> 4", "SOScanLine 44454647", kScan, "Read(A) 128 -> 0", kEnd3,
      kEnd2},
     5,
     0,
     0},
    {"EscapedLiteralAtDataEnd",
     {0x41, 0x42, 0x43, 0x80, 0x00},
     128,
     {"Seek(A) 0 32", "Read(A) 128 -> 5", "SOScanLine 41424380", kStop, "Tell(A) -> 37",
      "Seek(A) 0 37", "Read(A) 128 -> 0", kEnd3, kEnd2},
     5,
     0,
     0},
    {"SplitEscapedLiteralThenEscape",
     {0x41, 0x42, 0x43, 0x80, 0x00, 0x80, 0x00, 0x44, 0x45, 0x46},
     4,
     {"Seek(A) 0 32", "Read(A) 128 -> 4", "Read(A) 128 -> 4", "SOScanLine 41424380", kStop,
      "Tell(A) -> 40", "Seek(A) 0 40", "Read(A) 128 -> 2", "SOScanLine 80444546", kScan,
      "Read(A) 128 -> 0", kEnd3, kEnd2},
     1,
     3,
     0},
    {"SplitEscapedLiteralThenRun",
     {0x41, 0x42, 0x43, 0x80, 0x00, 0x80, 0x02, 0x55, 0x46},
     4,
     {"Seek(A) 0 32", "Read(A) 128 -> 4", "Read(A) 128 -> 4", "SOScanLine 41424380", kStop,
      "Tell(A) -> 40", "Seek(A) 0 40", "Read(A) 128 -> 1", "SOScanLine 55555546", kScan,
      "Read(A) 128 -> 0", kEnd3, kEnd2},
     1,
     3,
     0},
    {"SplitEscapedLiteralAtChunkAndDataEnd",
     {0x41, 0x42, 0x43, 0x80, 0x00},
     4,
     {"Seek(A) 0 32", "Read(A) 128 -> 4", "Read(A) 128 -> 1", "SOScanLine 41424380", kStop,
      "Tell(A) -> 37", "Seek(A) 0 37", "Read(A) 128 -> 0", kEnd3, kEnd2},
     1,
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, RleTraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RleTest : public HostTest {};

TEST_F(RleTest, RunOf256AndItsStopInTheMiddle) {
    RasterFile f;
    f.width = 100;  // rows of 100 bytes
    f.type = kTypeByteRun;
    f.pixels = {0x80, 0xFF, 0x00, 0x11};
    auto& s = stream(f.bytes());
    Session session(host, s);
    host.progress = [](std::int32_t code, int lines) {
        return code == SOPROG_SCANLINE && lines == 0 ? SOPROG_STOP : code;
    };
    session.open();
    session.section();
    VwStreamRead(s.host(), session.proc);
    // Stopped after the first row: 156 copies still to write, kept as count 155.
    EXPECT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(session.proc->state.rleState, 4);
    EXPECT_EQ(session.proc->state.rleCount, 155);
    session.read_all();
    Bytes expected(256, 0);
    expected.push_back(0x11);
    expected.resize(300, 0);
    EXPECT_EQ(host.all_bytes(), expected);
}

TEST_F(RleTest, StopOnTheRowARunCompletesResumesAfterTheValue) {
    RasterFile f;
    f.width = 4;
    f.type = kTypeByteRun;
    f.pixels = {0x80, 0x03, 0x41, 0x42, 0x43, 0x44, 0x45};
    auto& s = stream(f.bytes());
    Session session(host, s);
    host.progress = [](std::int32_t code, int lines) {
        return code == SOPROG_SCANLINE && lines == 0 ? SOPROG_STOP : code;
    };
    session.open();
    session.section();
    VwStreamRead(s.host(), session.proc);
    EXPECT_EQ(session.proc->state.rleState, 0);
    EXPECT_EQ(session.proc->state.bufPos, 3);
    session.read_all();
    EXPECT_EQ(host.lines, (std::vector<Bytes>{{0x41, 0x41, 0x41, 0x41}, {0x42, 0x43, 0x44, 0x45}}));
}

// Data that ends anywhere in a wide row: the partial row holds the decoded bytes up to where
// the data ended and, from there on, exactly what the previous row left in the buffer, at
// every cut point and read size; the reference reader says what that is. The rows' bytes
// differ from one row to the next, so a byte the decoder wrote ahead and did not put back
// shows in the cut row's tail. Whole scan lines are compared: the pad past the row stays zero.
struct CutCase {
    const char* name;
    std::uint32_t width;  // depth 8
    Bytes pixels;         // cut at every length from firstCut on
    std::size_t firstCut;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class RleCutTest : public HostTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(RleCutTest, PartialRowKeepsWhatThePreviousRowLeft) {
    const CutCase& c = GetParam();
    const std::uint32_t rowBytes = row_geometry(c.width, 8).rowBytes;
    const std::uint32_t lineBytes = row_geometry(c.width, 8).lineBytes;
    RasterFile f;
    f.width = c.width;
    f.type = kTypeByteRun;
    for (std::size_t cut = c.firstCut; cut <= c.pixels.size(); ++cut) {
        f.pixels.assign(c.pixels.begin(), c.pixels.begin() + static_cast<std::ptrdiff_t>(cut));
        const Bytes file = f.bytes();
        for (std::uint32_t readSize : {128u, 13u}) {
            testkit::Host h;
            testkit::Stream s(file, "A", &h.log);
            Session session(h, s);
            session.open();
            ASSERT_EQ(session.section(), 0);
            s.maxRead = readSize;
            session.read_all();

            std::vector<Bytes> expected;
            testkit::Stream rs(file, "A", &h.log);
            rs.maxRead = readSize;
            testkit::ReferenceReader ref(kTypeByteRun, static_cast<std::uint16_t>(rowBytes),
                                         static_cast<std::uint16_t>(lineBytes), 32);
            ref.read(
                rs.host(),
                [&](const std::uint8_t* line) { expected.emplace_back(line, line + lineBytes); },
                [](std::int32_t code) { return code; });
            ASSERT_EQ(h.wholeLines, expected) << "cut at " << cut << ", read size " << readSize;
        }
    }
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n literal bytes, none of them the escape byte, starting from `first`.
Bytes literals(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((first + i) % 127 + 1);
    return b;
}

// Short tokens of every kind, each value depending on `salt`: an escaped 0x80 first, literal
// bytes alone and in pairs, short runs, two escaped 0x80 in a row.
Bytes short_tokens(std::size_t repeats) {
    Bytes out;
    for (std::size_t k = 0; k < repeats; ++k) {
        const auto v = static_cast<std::uint8_t>(0x20 + 3 * k);
        out.insert(out.end(),
                   {0x80, 0x00, v, 0x80, 0x01, static_cast<std::uint8_t>(v + 1),
                    static_cast<std::uint8_t>(v + 2), 0x43, 0x80, 0x02,
                    static_cast<std::uint8_t>(v + 1), 0x80, 0x00, 0x80, 0x00, 0x46, 0x47, 0x48});
    }
    return out;
}

// Fifteen bytes and an escaped 0x80, n times.
Bytes spans_and_escaped(std::size_t n) {
    Bytes out;
    for (std::size_t k = 0; k < n; ++k) {
        for (std::uint8_t b = 1; b <= 15; ++b) out.push_back(b);
        out.insert(out.end(), {0x80, 0x00});
    }
    return out;
}

const CutCase kCutCases[] = {
    {"MixedRows", 150,
     [] {
         std::mt19937 rng(3);
         return testkit::encode_runs(testkit::mixed_pixels(3 * 150, 11), &rng);
     }(),
     1},
    // A row of distinct literals, then rows of short tokens (the first an escaped 0x80).
    {"ShortTokensAfterDistinctRow", 200, concat({literals(200, 0), short_tokens(30)}), 1},
    // A row of one run, then rows that open a second stretch of kept bytes a few bytes in.
    {"SecondStretchAfterRunRow", 300,
     concat({{0x80, 0xFF, 0x11, 0x80, 0x2B, 0x11}, spans_and_escaped(40)}), 1},
    // Rows longer than any stretch: the cut row opens several.
    {"SeveralStretches", 2400, concat({literals(2400, 7), short_tokens(150)}), 2400},
};

INSTANTIATE_TEST_SUITE_P(Cases, RleCutTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Small inputs and what they decode to, read at every chunk size from one byte up, with the host
// stopping after every row: escapes and runs split anywhere decode as if whole. Whole scan
// lines are compared, so a byte written into the pad past the row shows.
struct DecodeCase {
    // The run fields the reading state shows when the data has ended.
    struct RunFields {
        std::uint16_t count;
        std::uint8_t value;
    };

    const char* name;
    Bytes pixels;
    Bytes decoded;            // the delivered rows of rowBytes bytes, concatenated
    std::uint32_t width = 4;  // depth 8
    std::optional<RunFields> atEnd{};
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class RleDecodeTest : public HostTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(RleDecodeTest, DecodesAtEveryReadSize) {
    const DecodeCase& c = GetParam();
    const RowGeometry geometry = row_geometry(c.width, 8);
    ASSERT_EQ(c.decoded.size() % geometry.rowBytes, 0u) << "the table's rows are whole";
    std::vector<Bytes> expected;
    for (std::size_t at = 0; at < c.decoded.size(); at += geometry.rowBytes) {
        const auto row = c.decoded.begin() + static_cast<std::ptrdiff_t>(at);
        expected.emplace_back(row, row + geometry.rowBytes);
        expected.back().resize(geometry.lineBytes, 0);
    }
    RasterFile f;
    f.width = c.width;
    f.type = kTypeByteRun;
    f.pixels = c.pixels;
    for (std::uint32_t readSize = 1; readSize <= c.pixels.size(); ++readSize) {
        testkit::Host h;
        testkit::Stream s(f.bytes(), "A", &h.log);
        Session session(h, s);
        h.progress = [](std::int32_t code, int) {
            return code == SOPROG_SCANLINE ? SOPROG_STOP : code;
        };
        session.open();
        ASSERT_EQ(session.section(), 0);
        s.maxRead = readSize;
        session.read_all();
        EXPECT_EQ(h.wholeLines, expected) << "read size " << readSize;
        if (c.atEnd) {
            RasReadState saved;
            VwGetData(&saved, &session.proc->state);
            EXPECT_EQ(saved.rleCount, c.atEnd->count) << "read size " << readSize;
            EXPECT_EQ(saved.rleValue, c.atEnd->value) << "read size " << readSize;
        }
    }
}

Bytes times(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// Runs of n copies for every n around the widths of the decoder's stores, each followed by a
// literal; then literal spans of those lengths, each ended by an escaped 0x80. Rows of 300
// bytes, so the decoder's wide writes run; the data fills whole rows.
DecodeCase store_widths() {
    DecodeCase c{"StoreWidthsOnWideRows", {}, {}, 300};
    std::uint8_t value = 1;
    for (std::uint32_t n : {2u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 97u, 256u}) {
        c.pixels.insert(c.pixels.end(), {0x80, static_cast<std::uint8_t>(n - 1), value, 0x7F});
        c.decoded.insert(c.decoded.end(), n, value);
        c.decoded.push_back(0x7F);
        ++value;
    }
    for (std::uint32_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 59u, 60u, 61u, 63u, 64u, 65u, 130u}) {
        const Bytes span = literals(n, static_cast<std::uint8_t>(n));
        c.pixels.insert(c.pixels.end(), span.begin(), span.end());
        c.pixels.insert(c.pixels.end(), {0x80, 0x00});
        c.decoded.insert(c.decoded.end(), span.begin(), span.end());
        c.decoded.push_back(0x80);
    }
    const Bytes fill = literals(300 - c.decoded.size() % 300, 9);
    c.pixels.insert(c.pixels.end(), fill.begin(), fill.end());
    c.decoded.insert(c.decoded.end(), fill.begin(), fill.end());
    return c;
}

// The bytes from `first` up, one each.
Bytes ramp(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// The rows delivered for a decoded stream that ends inside a row: the cut row keeps, past the
// stream's last byte, what the row before it left there.
Bytes delivered(const Bytes& stream, std::size_t rowBytes) {
    Bytes out = stream;
    const std::size_t cut = stream.size() % rowBytes;
    if (cut == 0) return out;
    if (stream.size() < rowBytes) {
        out.resize(rowBytes, 0);
        return out;
    }
    // Byte `cut` of the row before, and on to that row's end.
    const auto left = stream.end() - static_cast<std::ptrdiff_t>(rowBytes);
    out.insert(out.end(), left, left + static_cast<std::ptrdiff_t>(rowBytes - cut));
    return out;
}

// Escape sequences that end with an escaped 0x80 after a run, then 195 literals, on rows of
// 200 bytes: the run fields the state shows are that run's, which the decoder finds among the
// window's tokens.
DecodeCase last_run_then_escaped(const char* name, const Bytes& escapes, const Bytes& decoded) {
    const Bytes tail = literals(195, 0x30);
    return {name, concat({escapes, tail}), delivered(concat({decoded, tail}), 200), 200,
            DecodeCase::RunFields{5, 0x41}};
}

const DecodeCase kDecodeCases[] = {
    {"EscapedLiteral", {0x41, 0x80, 0x00, 0x42, 0x43}, {0x41, 0x80, 0x42, 0x43}},
    {"RunOfFour", {0x80, 0x03, 0x41}, times(4, 0x41)},
    {"RunOf256", {0x80, 0xFF, 0x00}, times(256, 0x00)},
    {"RunAcrossRows", {0x80, 0x09, 0x41, 0x44, 0x45}, concat({times(10, 0x41), {0x44, 0x45}})},
    {"RunOfTheEscapeValue", {0x80, 0x03, 0x80}, times(4, 0x80)},
    {"RunOfZeroThenEscapedLiterals",
     {0x80, 0x01, 0x00, 0x80, 0x00, 0x80, 0x00},
     {0x00, 0x00, 0x80, 0x80}},
    {"LiteralsAroundARun",
     {0x01, 0x02, 0x80, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
     {0x01, 0x02, 0x03, 0x03, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}},
    store_widths(),
    // 65 copies, then 33 literals to the end of a 98-byte row in a 100-byte scan line: the run's
    // 32-byte stores stay inside the row, and the two pad bytes stay zero.
    {"RunStoresStopAtTheRowEnd", concat({{0x80, 0x40, 0x41}, ramp(33, 0x01)}),
     concat({times(65, 0x41), ramp(33, 0x01)}), 98},
    // Two copies of 0x80, then the literal 07, then runs back to back: the value byte 0x80 is an
    // escape in the masks, so the window looks like escape sequences only, yet holds a literal.
    {"LiteralInAWindowOfEscapes",
     [] {
         Bytes b = {0x80, 0x01, 0x80, 0x07};
         for (int k = 0; k < 20; ++k) b.insert(b.end(), {0x80, 0x01, 0x42});
         return concat({b, literals(157, 0x10)});
     }(),
     concat({{0x80, 0x80, 0x07}, times(40, 0x42), literals(157, 0x10)}), 200},
    last_run_then_escaped("RunThenEscaped", {0x80, 0x05, 0x41, 0x80, 0x00},
                          concat({times(6, 0x41), {0x80}})),
    last_run_then_escaped("EscapedRunEscaped", {0x80, 0x00, 0x80, 0x05, 0x41, 0x80, 0x00},
                          concat({{0x80}, times(6, 0x41), {0x80}})),
    last_run_then_escaped("RunThenTwoEscaped", {0x80, 0x05, 0x41, 0x80, 0x00, 0x80, 0x00},
                          concat({times(6, 0x41), {0x80, 0x80}})),
};

INSTANTIATE_TEST_SUITE_P(Cases, RleDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
