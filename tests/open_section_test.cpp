// Binding to a stream, section start (header, colour map, bitmap description, palette), and
// the release of the reading buffers.
#include <cstring>

#include "raster/format.h"
#include "tests/kit/host_fixture.h"

using razaz::row_geometry;
using testkit::Bytes;
using testkit::HostTest;
using testkit::Log;
using testkit::RasterFile;
using testkit::Session;

namespace {

class OpenTest : public HostTest {};

TEST_F(OpenTest, FillsFormatInfoAndRewinds) {
    auto& s = stream(Bytes(10, 0));
    s.position = 7;
    Session session(host, s);
    FormatInfo info;
    std::memset(&info, 0xFF, sizeof info);
    ASSERT_EQ(session.open(&info), 0);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&info);
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{4, 0, 0, 0, 0, 1, 3, 0}));
    EXPECT_EQ(Bytes(b + 8, b + 24), Bytes(16, 0xFF));
    EXPECT_EQ(std::memcmp(b + 24, "SunRaster Format", 17), 0);
    EXPECT_EQ(host.log, Log{"Seek(A) 0 0"});
    EXPECT_EQ(s.position, 0u);
    const RasReadState& st = session.proc->state;
    EXPECT_EQ(st.resumePos, 0u);
    EXPECT_EQ(st.bufPos, 0);
    EXPECT_EQ(st.bufCount, 0);
    EXPECT_EQ(st.rleState, 0);
}

TEST_F(OpenTest, ForeignFilterIdTouchesNothing) {
    auto& s = stream(Bytes(10, 0));
    Session session(host, s);
    session.proc->state.resumePos = 1234;
    for (std::int16_t id : {1560, -1, 0}) {
        FormatInfo info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(VwStreamOpen(s.host(), id, nullptr, &info, session.proc),
                  RAS_RESULT_WRONG_FILTER);
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&info)[0], 0xAB);
    }
    EXPECT_EQ(session.proc->state.resumePos, 1234u);
    EXPECT_EQ(host.log, Log{});
}

TEST_F(OpenTest, KeepsRoutinesAndUserValues) {
    auto& s = stream(Bytes(10, 0));
    Session session(host, s);
    const RasProc before = *session.proc;
    ASSERT_EQ(session.open(), 0);
    EXPECT_EQ(std::memcmp(before.routines, session.proc->routines, sizeof before.routines), 0);
    EXPECT_EQ(session.proc->user1, &host);
    EXPECT_EQ(session.proc->user2, before.user2);
    EXPECT_EQ(session.proc->memHandle, before.memHandle);
    EXPECT_EQ(session.proc->stream, s.host());
}

// ---- Section start -------------------------------------------------------------------------

Bytes ramp(std::size_t n, int start = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

struct SectionCase {
    const char* name;
    RasterFile file;
    std::int32_t result;
    std::uint32_t flags;  // 0: no description
    std::size_t paletteEntries;
    std::uint32_t resumePos;
    bool finishedAtOnce;  // only SOProgress(FINISHED) reached the host's routines
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class SectionTest : public HostTest, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(SectionTest, DescribesTheImage) {
    const SectionCase& c = GetParam();
    auto& s = stream(c.file.bytes());
    Session session(host, s);
    ASSERT_EQ(session.open(), 0);
    memory.log_to(&host.log);
    EXPECT_EQ(session.section(), c.result);
    memory.log_to(nullptr);
    EXPECT_EQ(host.palette.size(), c.paletteEntries);
    EXPECT_EQ(session.proc->state.resumePos, c.resumePos);
    if (c.flags != 0) {
        ASSERT_EQ(host.words.size(), 18u);
        EXPECT_EQ(host.words[1], c.flags);
    } else {
        EXPECT_TRUE(host.words.empty());
    }
    Log routines;
    for (const std::string& l : host.log)
        if (l.rfind("SO", 0) == 0) routines.push_back(l);
    if (c.finishedAtOnce) {
        EXPECT_EQ(routines, Log{"SOProgress 2 0 -> 2"});
    }
    if (c.result == RAS_RESULT_BAD_DEPTH) {
        EXPECT_EQ(routines, Log{"SOSectionKind 4 0 0"});
    }
    // A colour map's blocks never outlive the section: only the instance and the two reading
    // buffers (if any) are still held. They are released before the host hears that the section
    // is finished.
    EXPECT_LE(memory.live_handles(), 3u);
    const auto finished = std::find(host.log.begin(), host.log.end(), "SOProgress 2 0 -> 2");
    EXPECT_EQ(std::find_if(finished, host.log.end(),
                           [](const std::string& l) { return l.rfind("Free", 0) == 0; }),
              host.log.end())
        << "a block released after SOPROG_FINISHED";
}

RasterFile image(std::uint32_t w, std::uint32_t d, Bytes map, std::size_t pixelBytes = 8) {
    RasterFile f;
    f.width = w;
    f.height = 2;
    f.depth = d;
    f.map = std::move(map);
    f.pixels = ramp(pixelBytes);
    return f;
}

RasterFile with_maplength(RasterFile f, std::int64_t ml) {
    f.maplength = ml;
    return f;
}

const SectionCase kSectionCases[] = {
    {"Depth8Map768", image(3, 8, ramp(768)), 0, RAS_IMAGE_PALETTE, 256, 800, false},
    {"Depth1NoMap", image(10, 1, {}), 0, RAS_IMAGE_MONOCHROME, 0, 32, false},
    {"Depth1Map6", image(10, 1, ramp(6)), 0, RAS_IMAGE_PALETTE, 2, 38, false},
    {"Depth24NoMap", image(3, 24, {}), 0, RAS_IMAGE_DIRECT, 0, 32, false},
    {"Depth16", image(3, 16, {}), 0, RAS_IMAGE_DIRECT, 0, 32, false},
    {"Depth32Refused", image(3, 32, {}), RAS_RESULT_BAD_DEPTH, 0, 0, 0, false},
    // Every depth between the delivered ones is refused, right above each of them too.
    {"Depth9Refused", image(3, 9, {}), RAS_RESULT_BAD_DEPTH, 0, 0, 0, false},
    {"Depth15Refused", image(3, 15, {}), RAS_RESULT_BAD_DEPTH, 0, 0, 0, false},
    {"Depth17Refused", image(3, 17, {}), RAS_RESULT_BAD_DEPTH, 0, 0, 0, false},
    {"Depth23Refused", image(3, 23, {}), RAS_RESULT_BAD_DEPTH, 0, 0, 0, false},
    {"Depth25Refused", image(3, 25, {}), RAS_RESULT_BAD_DEPTH, 0, 0, 0, false},
    {"Maplength5", image(3, 8, ramp(5)), 0, RAS_IMAGE_PALETTE, 1, 35, false},
    {"Maplength1", image(3, 8, ramp(1)), 0, 0, 0, 0, true},
    {"Maplength2", image(3, 8, ramp(2)), 0, 0, 0, 0, true},
    {"MapCutShort", with_maplength(image(3, 8, {}, 0), 30), 0, 0, 0, 0, true},
    // The data ends in the green plane: red reads whole, green in part, blue reads nothing.
    {"DataEndsInsideTheMap", with_maplength(image(3, 8, ramp(300), 0), 768), 0, 0, 0, 0, true},
    {"HugeMaplength", with_maplength(image(3, 8, {}, 0), 0x7FFFFFFF), 0, 0, 0, 0, true},
    {"NegativeMaplengthIsNoMap", with_maplength(image(3, 8, {}), -6), 0, RAS_IMAGE_PALETTE, 0, 32,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SectionTest, ::testing::ValuesIn(kSectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SectionTest, PaletteComesFromTheThreeColourPlanes) {
    auto& s = stream(image(3, 8, ramp(768)).bytes());
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    ASSERT_EQ(host.palette.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        // File offsets 32 + i, 288 + i, 544 + i; the map starts at file offset 32.
        EXPECT_EQ(host.palette[i][0], static_cast<std::uint8_t>(i));
        EXPECT_EQ(host.palette[i][1], static_cast<std::uint8_t>(256 + i));
        EXPECT_EQ(host.palette[i][2], static_cast<std::uint8_t>(512 + i));
    }
    EXPECT_EQ(host.log.front(), "Seek(A) 0 0");
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "SOSectionKind 4 0 0"), 1);
}

TEST_F(SectionTest, WideImageKeepsTheFormatsWrappedGeometry) {
    auto& s = stream(image(70000, 8, {}).bytes());
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    EXPECT_EQ(host.words[3], 4464u);
    EXPECT_EQ(host.words[5], 4464u);
    EXPECT_EQ(session.proc->rowBytes, 4464);
    EXPECT_EQ(session.proc->lineBytes, 4464);
}

TEST_F(SectionTest, HugeMaplengthAllocatesOnlyWhatIsRead) {
    auto& s = stream(with_maplength(image(3, 8, {}, 0), 0x7FFFFFFF).bytes());
    Session session(host, s);
    session.open();
    session.section();
    // maplength / 3 = 715827882; its low 16 bits, 43690, are all that is ever read.
    for (std::uint32_t size : memory.sizes()) EXPECT_LE(size, 43690u + 8u);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Read(A) 43690 -> 0"), 3);
}

TEST_F(SectionTest, ShortHeaderKeepsUnreadFieldsZero) {
    // 16 bytes: magic, width 5, height 1, depth 8; length, type, maptype, maplength stay zero.
    Bytes file = image(5, 8, {}).bytes();
    file.resize(16);
    auto& s = stream(file);
    Session session(host, s);
    session.open();
    EXPECT_EQ(session.section(), 0);
    EXPECT_EQ(session.proc->header.width, 5u);
    EXPECT_EQ(session.proc->header.type, raskit::kTypeOld);
    EXPECT_EQ(host.words.size(), 18u);
    EXPECT_EQ(session.proc->state.resumePos, 16u);
}

TEST_F(SectionTest, TellFailureMarksThePositionUnknown) {
    auto& s = stream(image(3, 8, {}).bytes());
    s.tellFails = true;
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    EXPECT_EQ(session.proc->state.resumePos, 0xFFFFFFFFu);
    VwStreamRead(s.host(), session.proc);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Seek(A) 0 4294967295"), 1);
}

// Headers whose rows cannot be read safely: empty rows, or rows longer than the buffer. The
// section is refused before anything is allocated, the host hears only that it is finished,
// and a read afterwards delivers nothing and touches no stream.
TEST_F(SectionTest, UnusableRowGeometryIsRefused) {
    struct Geometry {
        std::uint32_t width, depth;
    };
    for (const Geometry g : {Geometry{0, 8}, Geometry{5, 0}, Geometry{65533, 8}, Geometry{65535, 8},
                             Geometry{0x80000000u, 1}, Geometry{0xFFFFFFFFu, 24}}) {
        host.log.clear();
        host.finished = false;
        auto& s = stream(image(g.width, g.depth, {}).bytes());
        Session session(host, s);
        session.open();
        const int allocationsBefore = memory.allocations();
        EXPECT_EQ(session.section(), 0);
        EXPECT_EQ(memory.allocations(), allocationsBefore);
        EXPECT_EQ(session.proc->endOfData, 1);
        VwStreamRead(s.host(), session.proc);
        EXPECT_EQ(host.log,
                  (Log{"Seek(A) 0 0", "Tell(A) -> 0", "Read(A) 32 -> 32", "SOProgress 2 0 -> 2",
                       "SOProgress 3 0 -> 3", "SOProgress 2 0 -> 2"}))
            << g.width << " x " << g.depth;
    }
}

// The description's width and height words carry all low 16 bits of the header's fields: odd
// values, values with the top bit of the 16 set, and values above 65535.
TEST_F(SectionTest, DescriptionCarriesTheLow16BitsOfWidthAndHeight) {
    struct Size {
        std::uint32_t width, height;
    };
    for (const Size sz : {Size{7, 3}, Size{0x10003, 0x12345}, Size{0x18001, 0xFFFF7},
                          Size{0x1FFFF, 0x10000}, Size{65535, 0x8001}}) {
        RasterFile f = image(sz.width, 1, {});
        f.height = sz.height;
        testkit::Host h;
        testkit::Stream s(f.bytes(), "A", &h.log);
        Session session(h, s);
        session.open();
        ASSERT_EQ(session.section(), 0) << sz.width;
        ASSERT_EQ(h.words.size(), 18u);
        EXPECT_EQ(h.words[3], sz.width & 0xFFFF) << sz.width;
        EXPECT_EQ(h.words[4], sz.height & 0xFFFF) << sz.height;
        EXPECT_EQ(h.words[5], sz.width & 0xFFFF) << sz.width;
    }
}

// Section start leaves the input index at 0 whatever a restored state held before it, with a
// colour map as without one; the rest of the saved bytes are those of a fresh open.
TEST_F(SectionTest, SavedStateAfterSectionStartShowsBufPosZero) {
    for (const Bytes& map : {ramp(768), ramp(6), Bytes{}}) {
        testkit::Host h;
        testkit::Stream s(image(3, 8, map).bytes(), "A", &h.log);
        Session session(h, s);
        session.open();
        RasReadState restored{};
        restored.bufPos = 77;
        VwSetData(&restored, &session.proc->state);
        ASSERT_EQ(session.section(), 0);
        std::uint8_t saved[32];
        VwGetData(saved, &session.proc->state);
        RasReadState st;
        std::memcpy(&st, saved, sizeof st);
        EXPECT_EQ(st.bufPos, 0) << map.size();
        EXPECT_EQ(st.bufCount, 0);
        EXPECT_EQ(st.resumePos, 32u + map.size());
        EXPECT_EQ(st.inBuf, session.proc->state.inBuf);
        EXPECT_NE(st.inBuf, nullptr);
        EXPECT_EQ(st.rleState, 0);
        EXPECT_EQ(st.rleValue, 0);
        EXPECT_EQ(st.rleCount, 0);
    }
}

TEST(RowGeometry, FollowsTheFormatsWrappingArithmetic) {
    // bytesPerRow 65537 wraps to rows of 2 bytes in a 4-byte buffer: safe, so kept.
    EXPECT_EQ(row_geometry(65537, 8).rowBytes, 2);
    EXPECT_EQ(row_geometry(65537, 8).lineBytes, 4);
    EXPECT_TRUE(row_geometry(65537, 8).usable());
    // width x depth past 2^31 wraps to a negative count: refused.
    EXPECT_LT(row_geometry(0x10000000u, 8).bytesPerRow, 0);
    EXPECT_FALSE(row_geometry(0x10000000u, 8).usable());
    EXPECT_EQ(row_geometry(RAS_MAX_ROW_BYTES, 8).rowBytes, RAS_MAX_ROW_BYTES);
    EXPECT_TRUE(row_geometry(RAS_MAX_ROW_BYTES, 8).usable());
}

// ---- Allocation failures and calls outside the calling order ------------------------------

// The 46-byte example allocates the instance, three colour-map arrays and two reading buffers.
// Failing each allocation, or each lock, in turn: nothing is read through a missing block,
// nothing leaks, and the host is told the section has nothing to deliver.
TEST_F(SectionTest, EveryAllocationFailureIsSurvived) {
    const Bytes file = image(3, 8, ramp(6)).bytes();
    for (int failLock = 0; failLock < 2; ++failLock) {
        for (int n = 2; n <= 6; ++n) {
            host.log.clear();
            host.finished = false;
            auto& s = stream(file);
            Session session(host, s);
            ASSERT_NE(session.proc, nullptr);
            if (failLock)
                memory.fail_lock_at(n - 1);
            else
                memory.fail_alloc_at(n - 1);
            session.open();
            EXPECT_EQ(session.section(), 0);
            EXPECT_EQ(host.log.back(), "SOProgress 2 0 -> 2") << n;
            EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                                    [](const std::string& l) { return l.rfind("SO", 0) == 0; }),
                      1);
            EXPECT_EQ(memory.live_handles(), 1u) << "only the instance is held";
            host.log.clear();
            VwStreamRead(s.host(), session.proc);
            EXPECT_EQ(host.log, (Log{"SOProgress 3 0 -> 3", "SOProgress 2 0 -> 2"}));
            memory.fail_alloc_at(0);
            memory.fail_lock_at(0);
        }
    }
}

TEST_F(SectionTest, SecondCloseAndSecondSectionReleaseEachBlockOnce) {
    const Bytes file = image(3, 8, ramp(6)).bytes();
    auto& s = stream(file);
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    EXPECT_EQ(memory.live_handles(), 3u);
    // A second section without a close starts afresh: the first one's buffers are released.
    VwStreamOpen(s.host(), RAS_FILTER_ID, nullptr, nullptr, session.proc);
    EXPECT_EQ(memory.live_handles(), 1u);
    ASSERT_EQ(session.section(), 0);
    s.position = 0;
    ASSERT_EQ(session.section(), 0);
    EXPECT_EQ(memory.live_handles(), 3u);
    VwStreamClose(s.host(), session.proc);
    VwStreamClose(s.host(), session.proc);
    EXPECT_EQ(memory.live_handles(), 1u);
}

TEST_F(SectionTest, BlocksCarryTheirHandleInAHiddenHeader) {
    auto& s = stream(with_maplength(image(3, 8, {}), 3 * 65536).bytes());
    Session session(host, s);
    memory.log_to(&host.log);
    session.open();
    session.section();
    // The three colour-map arrays are blocks of 0 usable bytes (65536 mod 65536): valid 8-byte
    // host allocations.
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Alloc 8"), 3);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "Free 8"), 3);
    const std::uint8_t* line = session.proc->lineBuf;
    SYSHandle stored;
    std::memcpy(&stored, line - 8, 8);
    EXPECT_EQ(stored, memory.handle_of(line - 8));
    std::memcpy(&stored, session.proc->state.inBuf - 8, 8);
    EXPECT_EQ(stored, memory.handle_of(session.proc->state.inBuf - 8));
    memory.log_to(nullptr);
}

}  // namespace
