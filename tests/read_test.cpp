// Row delivery: the road of the 46-byte example call by call, the ends of the data, and stop
// and resume as a property over generated plain and byte-run images.
#include <cstring>
#include <optional>

#include "raster/format.h"
#include "tests/kit/host_fixture.h"
#include "tests/kit/raster_gen.h"
#include "tests/kit/reference_reader.h"

using raskit::kTypeByteRun;
using raskit::kTypeOld;
using raskit::kTypeRgb;
using raskit::kTypeStandard;
using razaz::row_geometry;
using testkit::Bytes;
using testkit::HostTest;
using testkit::Log;
using testkit::RasterFile;
using testkit::Session;

namespace {

// 3 x 2 pixels, depth 8, type 1, a 6-byte colour map (red 10 20, green 30 40, blue 50 60), two
// stored rows of 4 bytes, the last byte of each being the pad.
RasterFile small_file() {
    RasterFile f;
    f.width = 3;
    f.height = 2;
    f.depth = 8;
    f.map = {10, 20, 30, 40, 50, 60};
    f.pixels = {1, 0, 1, 0, 0, 1, 1, 0};
    return f;
}

class ReadTest : public HostTest {};

TEST_F(ReadTest, RoadOfOneSmallFile) {
    const Bytes file = small_file().bytes();
    ASSERT_EQ(file.size(), 46u);
    auto& s = stream(file);
    Session session(host, s);
    ASSERT_EQ(session.open(), 0);
    ASSERT_EQ(session.section(), 0);
    EXPECT_EQ(VwStreamRead(s.host(), session.proc), 0);
    const Log expected = {
        "Seek(A) 0 0",
        "Tell(A) -> 0",
        "Read(A) 32 -> 32",
        "Read(A) 2 -> 2",
        "Read(A) 2 -> 2",
        "Read(A) 2 -> 2",
        "SOSectionKind 4 0 0",
        "SODescribeBitmap 72 8 0 3 2 3 1 8 1 0 0 0 0 0 0 0 0 0",
        "SOPaletteBegin",
        "SOPaletteEntry 10 30 50",
        "SOPaletteEntry 20 40 60",
        "SOPaletteEnd",
        "Tell(A) -> 38",
        "Seek(A) 0 38",
        "Read(A) 128 -> 8",
        "SOScanLine 01000100",
        "SOProgress 8 0 -> 8",
        "SOScanLine 00010100",
        "SOProgress 8 0 -> 8",
        "Read(A) 128 -> 0",
        "SOProgress 3 0 -> 3",
        "SOProgress 2 0 -> 2",
    };
    EXPECT_EQ(host.log, expected);
}

TEST_F(ReadTest, RoadWithItsMemoryCalls) {
    auto& s = stream(small_file().bytes());
    memory.log_to(&host.log);
    {
        Session session(host, s);
        session.open();
        session.section();
        const int allocations = memory.allocations();
        VwStreamRead(s.host(), session.proc);
        EXPECT_EQ(memory.allocations(), allocations) << "reading allocates nothing";
    }
    Log mem;
    for (const std::string& l : host.log)
        if (l.rfind("Alloc", 0) == 0 || l.rfind("Lock", 0) == 0 || l.rfind("Unlock", 0) == 0 ||
            l.rfind("Free", 0) == 0)
            mem.push_back(l);
    const std::string proc = std::to_string(sizeof(RasProc));
    const Log expected = {
        "Alloc " + proc,  "Lock " + proc,  // the instance
        "Alloc 10",       "Lock 10",      "Alloc 10",  "Lock 10",   "Alloc 10",
        "Lock 10",                                                 // colour map
        "Alloc 136",      "Lock 136",     "Alloc 12",  "Lock 12",  // inBuf, lineBuf
        "Unlock 10",      "Free 10",      "Unlock 10", "Free 10",   "Unlock 10",
        "Free 10",        "Unlock 136",   "Free 136",  "Unlock 12", "Free 12",  // close
        "Unlock " + proc, "Free " + proc,                                       // free
    };
    EXPECT_EQ(mem, expected);
    memory.log_to(nullptr);
}

// Seek and Tell go to the stream the call names; every Read goes to the one the open stored.
TEST_F(ReadTest, ReadsGoToTheOpenedStreamSeeksToTheArgument) {
    auto& a = stream(small_file().bytes(), "A");
    auto& b = stream(Bytes(100, 0xEE), "B");
    Session session(host, a);
    session.open();
    ASSERT_EQ(VwStreamSection(b.host(), session.proc), 0);
    VwStreamRead(b.host(), session.proc);
    for (const std::string& l : host.log) {
        const std::string call = l.substr(0, 4), target = l.substr(0, 7);
        if (call == "Read") {
            EXPECT_EQ(target, "Read(A)") << l;
        } else if (call == "Seek" && l != "Seek(A) 0 0") {
            EXPECT_EQ(target, "Seek(B)") << l;
        } else if (call == "Tell") {
            EXPECT_EQ(target, "Tell(B)") << l;
        }
    }
    // Section start's Tell asked B, which stands at 0: the read resumes A from there.
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), "Seek(B) 0 0"), host.log.end());
}

// ---- The end of the data -------------------------------------------------------------------

struct EndCase {
    const char* name;
    std::uint32_t type;
    Bytes pixels;
    Log tail;  // the host's routine calls made by the read
    // The run state the end of the data leaves (no input is left: bufPos and bufCount 0).
    std::uint8_t rleState = 0, rleValue = 0;
    std::uint16_t rleCount = 0;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndOfDataTest : public HostTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfDataTest, EndsAsTheFormatSays) {
    const EndCase& c = GetParam();
    RasterFile f;
    f.width = 3;  // rows of 4 bytes
    f.height = 2;
    f.type = c.type;
    f.pixels = c.pixels;
    auto& s = stream(f.bytes());
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    host.log.clear();
    VwStreamRead(s.host(), session.proc);
    Log routines;
    for (const std::string& l : host.log)
        if (l.rfind("SO", 0) == 0) routines.push_back(l);
    EXPECT_EQ(routines, c.tail);
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(session.proc->endOfData, 1);
    EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                            [](const std::string& l) { return l.rfind("Tell", 0) == 0; }),
              0)
        << "the end of data makes no Tell";
    RasReadState saved;
    VwGetData(&saved, &session.proc->state);
    EXPECT_EQ(saved.bufPos, 0);
    EXPECT_EQ(saved.bufCount, 0);
    EXPECT_EQ(saved.rleState, c.rleState);
    EXPECT_EQ(saved.rleValue, c.rleValue);
    EXPECT_EQ(saved.rleCount, c.rleCount);
}

const std::string kScan = "SOProgress 8 0 -> 8";
const std::string kEnd3 = "SOProgress 3 0 -> 3";
const std::string kEnd2 = "SOProgress 2 0 -> 2";

const EndCase kEndCases[] = {
    // A partial row keeps, past its bytes, what the previous row left in the buffer.
    {"PlainMidRow",
     kTypeStandard,
     {1, 2, 3, 4, 5, 6},
     {"SOScanLine 01020304", kScan, "SOScanLine 05060304", kEnd3, kEnd2}},
    {"PlainAtRowEnd", kTypeStandard, {1, 2, 3, 4}, {"SOScanLine 01020304", kScan, kEnd3, kEnd2}},
    {"PlainFirstRowPartial", kTypeStandard, {9}, {"SOScanLine 09000000", kEnd3, kEnd2}},
    {"NoPixelData", kTypeStandard, {}, {kEnd3, kEnd2}},
    {"NoPixelDataRle", kTypeByteRun, {}, {kEnd3, kEnd2}},
    {"MoreRowsThanHeight",
     kTypeOld,
     Bytes(16, 7),
     {"SOScanLine 07070707", kScan, "SOScanLine 07070707", kScan, "SOScanLine 07070707", kScan,
      "SOScanLine 07070707", kScan, kEnd3, kEnd2}},
    {"Type3IsPlain", kTypeRgb, {1, 2, 3, 4}, {"SOScanLine 01020304", kScan, kEnd3, kEnd2}},
    // An escape the data ends inside yields nothing; its state stays.
    {"RleMidEscapeAfterCount",
     kTypeByteRun,
     {1, 2, 0x80, 5},
     {"SOScanLine 01020000", kEnd3, kEnd2},
     RAS_RLE_WANT_VALUE,
     0,
     5},
    {"RleLoneEscape",
     kTypeByteRun,
     {1, 0x80},
     {"SOScanLine 01000000", kEnd3, kEnd2},
     RAS_RLE_WANT_COUNT},
    {"RleLoneEscapeAtRowEnd",
     kTypeByteRun,
     {1, 2, 3, 4, 0x80},
     {"SOScanLine 01020304", kScan, kEnd3, kEnd2},
     RAS_RLE_WANT_COUNT},
    // A finished run leaves its count and value.
    {"RleFinalRunWrittenWhole",
     kTypeByteRun,
     {0x80, 5, 0x41},
     {"SOScanLine 41414141", kScan, "SOScanLine 41414141", kEnd3, kEnd2},
     RAS_RLE_LITERAL,
     0x41,
     5},
    {"RleExamples",
     kTypeByteRun,
     {0x41, 0x80, 0x00, 0x42, 0x80, 0x03, 0x43},
     {"SOScanLine 41804243", kScan, "SOScanLine 43434343", kEnd3, kEnd2},
     RAS_RLE_LITERAL,
     0x43,
     3},
    {"RleTenFromOneRun",
     kTypeByteRun,
     {0x80, 0x09, 0x41},
     {"SOScanLine 41414141", kScan, "SOScanLine 41414141", kScan, "SOScanLine 41414141", kEnd3,
      kEnd2},
     RAS_RLE_LITERAL,
     0x41,
     9},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndOfDataTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Some writers put the decoded size, not the stored one, in the length field of byte-run files;
// the reader never looks at it.
TEST_F(ReadTest, LengthFieldIsIgnored) {
    for (std::uint32_t length : {0u, 3u, 12u, 0xFFFFFFFFu}) {
        RasterFile f;
        f.width = 4;
        f.type = kTypeByteRun;
        f.length = length;
        f.pixels = {0x80, 0x0B, 0x41};
        testkit::Host h;
        testkit::Stream s(f.bytes(), "A", &h.log);
        Session session(h, s);
        session.open();
        session.section();
        session.read_all();
        EXPECT_EQ(h.all_bytes(), Bytes(12, 0x41)) << length;
    }
}

TEST_F(ReadTest, ProgressAnswersThatStopAndThatDoNot) {
    struct Answer {
        std::int32_t value;
        bool stops;
    };
    for (const Answer a : {Answer{SOPROG_STOP, true}, Answer{0x10001, true}, Answer{0, false},
                           Answer{2, false}, Answer{0x10000, false}}) {
        testkit::Host h;
        testkit::Stream s(small_file().bytes(), "A", &h.log);
        Session session(h, s);
        h.progress = [a](std::int32_t code, int) {
            return code == SOPROG_SCANLINE ? a.value : code;
        };
        session.open();
        session.section();
        VwStreamRead(s.host(), session.proc);
        EXPECT_EQ(h.lines.size(), a.stops ? 1u : 2u) << a.value;
        EXPECT_EQ(h.finished, !a.stops) << a.value;
    }
}

// The count cell handed to Read is zeroed first, so a host Read that stores nothing in it reads
// as "no more data": in the header (the section only finishes) and in the pixel data (the end
// of the data, with the partial row delivered).
struct SilentReads {
    HostStream ops;  // first, so the module's stream pointer is this object's address
    testkit::Stream* inner;
    int storingReads;                        // Reads that still store their count
    std::vector<std::uint32_t> cellOnEntry;  // the count cell as each Read found it

    static SilentReads& self(HostStream* s) { return *reinterpret_cast<SilentReads*>(s); }
    static std::int32_t read(HostStream* s, void* buffer, std::uint32_t count, std::uint32_t* got) {
        SilentReads& r = self(s);
        r.cellOnEntry.push_back(*got);
        if (r.storingReads-- > 0) return r.inner->host()->Read(r.inner->host(), buffer, count, got);
        // Stores a byte, but not its count: the module must not take it as read.
        if (count > 0) static_cast<std::uint8_t*>(buffer)[0] = 0x77;
        return 0;
    }
    static std::int32_t seek(HostStream* s, std::int32_t mode, std::uint32_t position) {
        return self(s).inner->host()->Seek(self(s).inner->host(), mode, position);
    }
    static std::int32_t tell(HostStream* s, std::uint32_t* position) {
        return self(s).inner->host()->Tell(self(s).inner->host(), position);
    }
};

TEST_F(ReadTest, ReadThatStoresNoCountReadsAsNoMoreData) {
    // Reads that store their count: the 32-byte header, the three colour-map planes, the
    // first chunk of pixel data (six bytes: a row and a half).
    for (const int storing : {0, 5}) {
        RasterFile f = small_file();
        f.pixels = {1, 2, 3, 4, 5, 6};
        testkit::Host h;
        testkit::Stream inner(f.bytes(), "A", &h.log);
        SilentReads silent{
            {nullptr, &SilentReads::read, nullptr, &SilentReads::seek, &SilentReads::tell},
            &inner,
            storing,
            {}};
        RasProc* proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        h.install(proc);
        ASSERT_EQ(VwStreamOpen(&silent.ops, RAS_FILTER_ID, nullptr, nullptr, proc), 0);
        VwStreamSection(&silent.ops, proc);
        if (!h.finished) VwStreamRead(&silent.ops, proc);
        Log routines;
        for (const std::string& l : h.log)
            if (l.rfind("SO", 0) == 0) routines.push_back(l);
        if (storing == 0) {
            EXPECT_EQ(routines, Log{"SOProgress 2 0 -> 2"});
        } else {
            ASSERT_GE(routines.size(), 5u);
            EXPECT_EQ(Log(routines.end() - 5, routines.end()),
                      (Log{"SOScanLine 01020304", "SOProgress 8 0 -> 8", "SOScanLine 05060304",
                           "SOProgress 3 0 -> 3", "SOProgress 2 0 -> 2"}));
        }
        for (std::uint32_t cell : silent.cellOnEntry) EXPECT_EQ(cell, 0u);
        VwStreamClose(&silent.ops, proc);
        VwFreeProc(proc);
    }
}

// A Read whose count has the 16-bit sign bit set reports no bytes but not the end of the data:
// the module reads again at once, and uses no byte the Read stored. Every other Read of the
// pixel data reports such a count and stores 0xEE bytes without moving the stream; the host
// calls are then exactly those of the same file read plainly, those Reads left out.
struct NegativeCountCase {
    const char* name;
    std::uint32_t type;
    std::uint32_t cell;  // what those Reads store in the count cell
};

void PrintTo(const NegativeCountCase& c, std::ostream* os) { *os << c.name; }

struct NegativeCounts {
    HostStream ops;  // first, so the module's stream pointer is this object's address
    testkit::Stream* inner;
    Log* log;
    std::uint32_t cell;
    bool armed = false;  // set once the section has started: the pixel data's Reads
    int reads = 0;

    static NegativeCounts& self(HostStream* s) { return *reinterpret_cast<NegativeCounts*>(s); }
    static std::int32_t read(HostStream* s, void* buffer, std::uint32_t count, std::uint32_t* got) {
        NegativeCounts& r = self(s);
        if (!r.armed || r.reads++ % 2 != 0)
            return r.inner->host()->Read(r.inner->host(), buffer, count, got);
        std::memset(buffer, 0xEE, count);
        *got = r.cell;
        r.log->push_back("Read with a negative count");
        return 0;
    }
    static std::int32_t seek(HostStream* s, std::int32_t mode, std::uint32_t position) {
        return self(s).inner->host()->Seek(self(s).inner->host(), mode, position);
    }
    static std::int32_t tell(HostStream* s, std::uint32_t* position) {
        return self(s).inner->host()->Tell(self(s).inner->host(), position);
    }
};

class NegativeCountTest : public HostTest,
                          public ::testing::WithParamInterface<NegativeCountCase> {};

// The host calls one read of `file` makes, the stream handing out `maxRead` bytes per Read, the
// host stopping after every row; with `cell` set, through NegativeCounts.
Log read_log(const Bytes& file, std::uint32_t maxRead, std::optional<std::uint32_t> cell) {
    testkit::Host h;
    testkit::Stream inner(file, "A", &h.log);
    h.progress = [](std::int32_t code, int) {
        return code == SOPROG_SCANLINE ? SOPROG_STOP : code;
    };
    NegativeCounts negative{
        {nullptr, &NegativeCounts::read, nullptr, &NegativeCounts::seek, &NegativeCounts::tell},
        &inner,
        &h.log,
        cell.value_or(0)};
    HostStream* stream = cell ? &negative.ops : inner.host();
    RasProc* proc = VwAllocProc();
    EXPECT_NE(proc, nullptr);
    if (proc == nullptr) return {};
    h.install(proc);
    EXPECT_EQ(VwStreamOpen(stream, RAS_FILTER_ID, nullptr, nullptr, proc), 0);
    EXPECT_EQ(VwStreamSection(stream, proc), 0);
    inner.maxRead = maxRead;
    negative.armed = true;
    for (int call = 0; !h.finished && call < 10000; ++call) VwStreamRead(stream, proc);
    EXPECT_TRUE(h.finished);
    VwStreamClose(stream, proc);
    VwFreeProc(proc);
    return h.log;
}

TEST_P(NegativeCountTest, IsAReadOfNoBytes) {
    const NegativeCountCase& c = GetParam();
    std::mt19937 rng(5);
    RasterFile f;
    f.width = 129;  // rows of 130 bytes, wider than a chunk
    f.height = 6;
    f.type = c.type;
    const Bytes raw = testkit::mixed_pixels(130 * 6, 17);
    f.pixels = c.type == kTypeByteRun ? testkit::encode_runs(raw, &rng) : raw;
    for (std::uint32_t maxRead : {128u, 61u, 3u}) {
        SCOPED_TRACE(maxRead);
        const Log plain = read_log(f.bytes(), maxRead, std::nullopt);
        Log withNegative = read_log(f.bytes(), maxRead, c.cell);
        EXPECT_GT(std::erase(withNegative, "Read with a negative count"), 2u);
        EXPECT_EQ(withNegative, plain);
    }
}

const NegativeCountCase kNegativeCountCases[] = {
    {"Plain8000", kTypeStandard, 0x8000}, {"PlainFFFF", kTypeStandard, 0xFFFF},
    {"PlainFF80", kTypeStandard, 0xFF80}, {"PlainHighBitsSet", kTypeStandard, 0xFFFF8000u},
    {"Rle8000", kTypeByteRun, 0x8000},    {"RleFFFF", kTypeByteRun, 0xFFFF},
    {"RleFF80", kTypeByteRun, 0xFF80},    {"RleHighBitsSet", kTypeByteRun, 0xFFFF8000u},
};

INSTANTIATE_TEST_SUITE_P(Cases, NegativeCountTest, ::testing::ValuesIn(kNegativeCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stop and resume, as a property --------------------------------------------------------

struct Image {
    std::string name;
    RasterFile file;
    Bytes decoded;  // what the rows must hold, concatenated (pads included); empty: cut short
};

std::vector<Image> generated_images() {
    std::vector<Image> out;
    std::mt19937 rng(7);
    struct Shape {
        std::uint32_t width, depth, height;
    };
    for (const Shape sh :
         {Shape{3, 8, 40}, Shape{1, 1, 300}, Shape{17, 8, 23}, Shape{129, 8, 9}, Shape{50, 24, 11},
          Shape{333, 8, 4}, Shape{13, 1, 60}, Shape{1100, 8, 4}}) {
        const std::uint32_t rowBytes = row_geometry(sh.width, sh.depth).rowBytes;
        const Bytes raw = testkit::mixed_pixels(std::size_t{rowBytes} * sh.height, rng());
        RasterFile plain;
        plain.width = sh.width;
        plain.height = sh.height;
        plain.depth = sh.depth;
        plain.pixels = raw;
        out.push_back(
            {"plain" + std::to_string(sh.width) + "x" + std::to_string(sh.depth), plain, raw});
        RasterFile rle = plain;
        rle.type = kTypeByteRun;
        rle.pixels = testkit::encode_runs(raw, &rng);
        out.push_back(
            {"rle" + std::to_string(sh.width) + "x" + std::to_string(sh.depth), rle, raw});
        // The same data cut short at an arbitrary byte: mid-row, and for byte runs often
        // mid-escape.
        for (RasterFile cut : {plain, rle}) {
            cut.pixels.resize(cut.pixels.size() * 2 / 3 + 1);
            out.push_back({"cut" + std::to_string(cut.type) + "_" + std::to_string(sh.width) + "x" +
                               std::to_string(sh.depth),
                           cut,
                           {}});
        }
    }
    return out;
}

// The rows one uninterrupted read delivers, the stream handing out whole chunks.
std::vector<Bytes> uninterrupted_rows(const Bytes& file) {
    testkit::Host h;
    testkit::Stream s(file, "A", &h.log);
    Session session(h, s);
    session.open();
    session.section();
    VwStreamRead(s.host(), session.proc);
    EXPECT_TRUE(h.finished);
    return h.lines;
}

struct StopPattern {
    std::string name;
    std::function<std::int32_t(std::int32_t, int)> answer;
};

std::vector<StopPattern> stop_patterns() {
    auto random = [](std::uint32_t seed) {
        return [seed](std::int32_t code, int line) {
            std::uint32_t x = (static_cast<std::uint32_t>(line) + 1) * 2654435761u ^ seed;
            x ^= x >> 13;
            return code == SOPROG_SCANLINE && x % 3 == 0 ? SOPROG_STOP : code;
        };
    };
    return {
        {"never", [](std::int32_t code, int) { return code; }},
        {"everyRow",
         [](std::int32_t code, int) { return code == SOPROG_SCANLINE ? SOPROG_STOP : code; }},
        {"afterRow5",
         [](std::int32_t code, int line) {
             return code == SOPROG_SCANLINE && line == 5 ? SOPROG_STOP : code;
         }},
        {"random1", random(1)},
        {"random2", random(0xBEEF)},
        {"stop0x10001",
         [](std::int32_t code, int line) {
             return code != SOPROG_SCANLINE ? code : line % 2 ? 0x10001 : 0;
         }},
        {"zeroAndTwo",
         [](std::int32_t code, int line) {
             return code == SOPROG_SCANLINE ? (line % 2 ? 0 : 2) : code;
         }},
    };
}

class StopResumeTest : public HostTest {};

// The saved 32 bytes as text, field by field, with the input buffer's address named as the
// module's block or not.
std::string state_text(const std::uint8_t* saved, const std::uint8_t* moduleBlock) {
    RasReadState st;
    std::memcpy(&st, saved, sizeof st);
    return "resumePos " + std::to_string(st.resumePos) + ", bufPos " + std::to_string(st.bufPos) +
           ", bufCount " + std::to_string(st.bufCount) + ", inBuf " +
           (st.inBuf == moduleBlock ? "the module's block" : "another address") + ", rle " +
           std::to_string(st.rleState) + "/" + std::to_string(st.rleValue) + "/" +
           std::to_string(st.rleCount) + ", all " + testkit::hex(saved, sizeof st);
}

// Any stop pattern, any read size, and the state saved and restored between calls while the
// stream is moved away. Call for call, the module makes the same stream calls and host calls,
// with the same rows, as the reference reader (which follows the format's description one input
// byte at a time), and every stop leaves the same 32 saved bytes and the same unconsumed input.
// Over all the calls the rows are those of one uninterrupted read, partial last rows of files
// cut short included, and for whole files they are the pixel bytes the file holds; reading
// allocates nothing.
TEST_F(StopResumeTest, AnyStopsAndReadSizesMatchTheReferenceAndOneUninterruptedRead) {
    const auto images = generated_images();
    const auto patterns = stop_patterns();
    for (const Image& img : images) {
        const Bytes file = img.file.bytes();
        const std::vector<Bytes> uninterrupted = uninterrupted_rows(file);
        if (!img.decoded.empty()) {
            Bytes all;
            for (const Bytes& row : uninterrupted) all.insert(all.end(), row.begin(), row.end());
            EXPECT_EQ(all, img.decoded) << img.name;
        }
        for (const StopPattern& pattern : patterns) {
            for (std::uint32_t readSize : {1u, 2u, 3u, 7u, 31u, 61u, 127u, 128u}) {
                for (bool restore : {false, true}) {
                    SCOPED_TRACE(img.name + " " + pattern.name + " read " +
                                 std::to_string(readSize) + (restore ? " restored" : ""));
                    testkit::Host h;
                    h.progress = pattern.answer;
                    testkit::Stream s(file, "A", &h.log);
                    Session session(h, s);
                    ASSERT_EQ(session.open(), 0);
                    ASSERT_EQ(session.section(), 0);
                    s.maxRead = readSize;
                    h.log.clear();
                    RasProc& proc = *session.proc;
                    const int allocations = memory.allocations();

                    Log refLog;
                    testkit::Stream rs(file, "A", &refLog);
                    rs.maxRead = readSize;
                    testkit::ReferenceReader ref(img.file.type, proc.rowBytes, proc.lineBytes,
                                                 proc.state.resumePos);
                    int refScanLines = 0;
                    const testkit::ReferenceReader::ScanLine scanLine =
                        [&](const std::uint8_t* line) {
                            refLog.push_back("SOScanLine " + testkit::hex(line, proc.rowBytes));
                        };
                    const testkit::ReferenceReader::Progress progress = [&](std::int32_t code) {
                        const std::int32_t answer = pattern.answer(code, refScanLines);
                        if (code == SOPROG_SCANLINE) ++refScanLines;
                        refLog.push_back("SOProgress " + std::to_string(code) + " 0 -> " +
                                         std::to_string(answer));
                        return answer;
                    };

                    for (int call = 0; !h.finished && call < 100000; ++call) {
                        VwStreamRead(s.host(), &proc);
                        ref.read(rs.host(), scanLine, progress);
                        ASSERT_EQ(h.log, refLog) << "call " << call;
                        ASSERT_EQ(h.finished, ref.finished()) << "call " << call;
                        const std::string last = h.log.empty() ? "" : h.log.back();
                        h.log.clear();
                        refLog.clear();
                        if (h.finished) {
                            EXPECT_EQ(last, "SOProgress 2 0 -> 2");
                            break;
                        }
                        std::uint8_t saved[32];
                        VwGetData(saved, &proc.state);
                        const RasReadState expected = ref.saved_state(proc.state.inBuf);
                        ASSERT_EQ(state_text(saved, proc.state.inBuf),
                                  state_text(reinterpret_cast<const std::uint8_t*>(&expected),
                                             proc.state.inBuf))
                            << "call " << call;
                        ASSERT_EQ(Bytes(proc.state.inBuf + proc.state.bufPos,
                                        proc.state.inBuf + proc.state.bufPos +
                                            std::max(proc.state.bufCount, 0)),
                                  Bytes(ref.unconsumed().begin(), ref.unconsumed().end()))
                            << "call " << call;
                        if (restore) {
                            std::memset(&proc.state, 0x5A, sizeof(RasReadState));
                            s.position = 3;
                            VwSetData(saved, &proc.state);
                        }
                    }
                    ASSERT_TRUE(h.finished);
                    EXPECT_EQ(memory.allocations(), allocations);
                    EXPECT_EQ(h.lines, uninterrupted);
                }
            }
        }
    }
}

}  // namespace
