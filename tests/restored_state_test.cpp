// A reading state the host restores with VwSetData is data: whatever 32 bytes come back, the
// module reads only its own input buffer, writes only its own blocks, releases only what it
// holds, and a state the reader itself saved resumes exactly.
#include <algorithm>
#include <array>
#include <cstring>

#include "tests/kit/host_fixture.h"

using raskit::kTypeByteRun;
using raskit::kTypeStandard;
using testkit::Bytes;
using testkit::HostTest;
using testkit::RasterFile;
using testkit::Session;

namespace {

constexpr std::uint32_t kRow = 4;                   // width 3, depth 8: rows of 4 bytes
constexpr std::uint32_t kInBufBytesForTests = 128;  // the module reads its input in chunks of 128

// Pixel bytes that never hold the escape byte, so plain and byte-run files decode alike and a
// byte's value tells where it came from.
Bytes pixels(std::size_t n, std::uint8_t salt = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i + salt) % 127 + 1);
    return b;
}

RasterFile file_of(std::uint32_t type, const Bytes& data) {
    RasterFile f;
    f.width = 3;
    f.height = static_cast<std::uint32_t>(data.size() / kRow);
    f.type = type;
    f.pixels = data;
    return f;
}

// The rows a byte stream is cut into; a partial last row keeps what the previous row left.
std::vector<Bytes> rows_of(const Bytes& stream) {
    std::vector<Bytes> rows;
    Bytes line(kRow, 0);
    for (std::size_t i = 0; i < stream.size(); i += kRow) {
        const std::size_t n = std::min<std::size_t>(kRow, stream.size() - i);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(i), n, line.begin());
        rows.push_back(line);
    }
    return rows;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::int32_t stop_after_first_row(std::int32_t code, int lines) {
    return code == SOPROG_SCANLINE && lines == 0 ? SOPROG_STOP : code;
}

// What the reader leaves in the state is always in range and names its own buffer.
void expect_in_range(const RasProc& proc) {
    const RasReadState& s = proc.state;
    EXPECT_EQ(s.inBuf, proc.ownInBuf);
    EXPECT_GE(s.bufPos, 0);
    EXPECT_GE(s.bufCount, 0);
    EXPECT_LE(s.bufPos + s.bufCount, 128);
    EXPECT_TRUE(s.rleState == 0 || s.rleState == 2 || s.rleState == 3 || s.rleState == 4)
        << int{s.rleState};
}

// ---- Damaged states: a table ---------------------------------------------------------------

// The file is 256 pixel bytes; the first read stops after one row, leaving the first chunk
// (pixel bytes 0..127) in the input buffer with bufPos 4, bufCount 124, and resumePos at pixel
// byte 128. The case then damages that state, restores it, and reads to the end.
struct Damage {
    const char* name;
    std::uint32_t type;
    void (*damage)(RasReadState&);
    Bytes (*rest)(const Bytes& px);  // the bytes every later row holds, concatenated
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const Bytes kPixels = pixels(256);

const Damage kDamage[] = {
    // bufPos and bufCount: only bytes inside the buffer are unconsumed.
    {"PosAndCountPastTheEnd", 1, [](RasReadState& s) { s.bufPos = s.bufCount = 100; },
     [](const Bytes& px) { return slice(px, 100, 28) + slice(px, 128, 128); }},
    {"NegativePos", 1,
     [](RasReadState& s) {
         s.bufPos = -64;
         s.bufCount = 8;
     },
     [](const Bytes& px) { return slice(px, 0, 8) + slice(px, 128, 128); }},
    // bufPos is brought into range first, and bufCount against that.
    {"NegativePosAndCountPastTheEnd", 2,
     [](RasReadState& s) {
         s.bufPos = -2;
         s.bufCount = 130;
     },
     [](const Bytes& px) { return slice(px, 0, 128) + slice(px, 128, 128); }},
    {"NegativeCount", 1, [](RasReadState& s) { s.bufCount = -64; },
     [](const Bytes& px) { return slice(px, 128, 128); }},
    {"HugeCount", 1,
     [](RasReadState& s) {
         s.bufPos = 0;
         s.bufCount = 0x7FFFFFFF;
     },
     [](const Bytes& px) { return slice(px, 0, 128) + slice(px, 128, 128); }},
    {"HugeCountNearTheEnd", 2,
     [](RasReadState& s) {
         s.bufPos = 120;
         s.bufCount = 0x7FFFFFFF;
     },
     [](const Bytes& px) { return slice(px, 120, 8) + slice(px, 128, 128); }},
    {"HugePosAndCount", 2,
     [](RasReadState& s) {
         s.bufPos = 0x7FFFFFFF;
         s.bufCount = 0x7FFFFFFF;
     },
     [](const Bytes& px) { return slice(px, 128, 128); }},
    {"MostNegativePosAndCount", 2,
     [](RasReadState& s) {
         s.bufPos = INT32_MIN;
         s.bufCount = INT32_MIN;
     },
     [](const Bytes& px) { return slice(px, 128, 128); }},
    // rleState: a value the decoder never writes reads as a literal.
    {"UnknownState1", 2, [](RasReadState& s) { s.rleState = 1; },
     [](const Bytes& px) { return slice(px, 4, 252); }},
    {"UnknownState255", 2, [](RasReadState& s) { s.rleState = 0xFF; },
     [](const Bytes& px) { return slice(px, 4, 252); }},
    // A restored escape waiting for its count: the next byte is the count, the one after it
    // the value.
    {"WantCount", 2, [](RasReadState& s) { s.rleState = 2; },
     [](const Bytes& px) { return Bytes(px[4] + 1u, px[5]) + slice(px, 6, 250); }},
    // A pending count of 0 waiting for its value is one copy of that value, written exactly:
    // the byte before the scan-line buffer (its block's host handle) stays as it is.
    {"WantValueWithCountZero", 2,
     [](RasReadState& s) {
         s.rleState = 3;
         s.rleCount = 0;
     },
     [](const Bytes& px) { return slice(px, 4, 252); }},
    {"WantValueWithCountZeroAndPosPastTheEnd", 2,
     [](RasReadState& s) {
         s.rleState = 3;
         s.rleCount = 0;
         s.bufPos = s.bufCount = 100;
     },
     [](const Bytes& px) { return slice(px, 100, 28) + slice(px, 128, 128); }},
    // Counts above what a count byte holds are brought down to 255.
    {"WantValueWithCount300", 2,
     [](RasReadState& s) {
         s.rleState = 3;
         s.rleCount = 300;
     },
     [](const Bytes& px) { return Bytes(256, px[4]) + slice(px, 5, 251); }},
    {"RunWithCount0xFFFF", 2,
     [](RasReadState& s) {
         s.rleState = 4;
         s.rleCount = 0xFFFF;
         s.rleValue = 0xEE;
     },
     [](const Bytes& px) { return Bytes(256, 0xEE) + slice(px, 4, 252); }},
    {"RunWithCount256", 2,
     [](RasReadState& s) {
         s.rleState = 4;
         s.rleCount = 256;
         s.rleValue = 0xEE;
     },
     [](const Bytes& px) { return Bytes(256, 0xEE) + slice(px, 4, 252); }},
    // In a plain file the run state is never looked at.
    {"PlainIgnoresTheRunState", 1,
     [](RasReadState& s) {
         s.rleState = 3;
         s.rleCount = 0;
     },
     [](const Bytes& px) { return slice(px, 4, 252); }},
    // The address: any value, the module's own buffer is read.
    {"NullBuffer", 2, [](RasReadState& s) { s.inBuf = nullptr; },
     [](const Bytes& px) { return slice(px, 4, 252); }},
    {"WildBuffer", 1, [](RasReadState& s) { s.inBuf = reinterpret_cast<std::uint8_t*>(0x10); },
     [](const Bytes& px) { return slice(px, 4, 252); }},
    {"EveryByteA5", 2, [](RasReadState& s) { std::memset(&s, 0xA5, sizeof s); },
     // resumePos 0xA5A5A5A5 lies past the data; bufPos is clamped to 128, leaving nothing.
     [](const Bytes&) { return Bytes{}; }},
};

class DamagedStateTest : public HostTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStateTest, IsBroughtIntoRange) {
    const Damage& d = GetParam();
    auto& s = stream(file_of(d.type, kPixels).bytes());
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    host.progress = stop_after_first_row;
    VwStreamRead(s.host(), session.proc);
    ASSERT_EQ(host.lines.size(), 1u);
    ASSERT_EQ(session.proc->state.bufPos, 4);
    ASSERT_EQ(session.proc->state.bufCount, 124);

    RasReadState saved;
    VwGetData(&saved, &session.proc->state);
    d.damage(saved);
    VwSetData(&saved, &session.proc->state);

    // The damaged call stops after its first row, so the state it leaves can be looked at.
    host.progress = [](std::int32_t code, int lines) {
        return stop_after_first_row(code, lines - 1);
    };
    VwStreamRead(s.host(), session.proc);
    if (!host.finished) expect_in_range(*session.proc);
    host.progress = [](std::int32_t code, int) { return code; };
    session.read_all();
    ASSERT_TRUE(host.finished);

    std::vector<Bytes> expected = rows_of(slice(kPixels, 0, kRow) + d.rest(kPixels));
    EXPECT_EQ(host.lines.size(), expected.size());
    EXPECT_TRUE(host.lines == expected);
    for (const std::string& l : host.log) EXPECT_EQ(l.find("SCAN LINE"), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedStateTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Foreign states: a block that is not the instance's own ---------------------------------

class ForeignStateTest : public HostTest {};

// Two instances stopped at the same place in files of the same shape swap their saved states:
// each goes on reading its own buffer, delivers exactly its own file, and at close each block
// is released once, by the instance that took it.
TEST_F(ForeignStateTest, StateFromAnotherInstance) {
    const Bytes a = pixels(256, 0), b = pixels(256, 50);
    testkit::Host hostB;
    auto& sa = stream(file_of(kTypeByteRun, a).bytes(), "A");
    testkit::Stream sb(file_of(kTypeStandard, b).bytes(), "B", &hostB.log);
    Session one(host, sa), two(hostB, sb);
    for (Session* session : {&one, &two}) {
        session->open();
        ASSERT_EQ(session->section(), 0);
        session->host.progress = stop_after_first_row;
        VwStreamRead(session->stream.host(), session->proc);
        session->host.progress = [](std::int32_t code, int) { return code; };
    }
    ASSERT_NE(one.proc->state.inBuf, two.proc->state.inBuf);
    RasReadState stateOne, stateTwo;
    VwGetData(&stateOne, &one.proc->state);
    VwGetData(&stateTwo, &two.proc->state);
    VwSetData(&stateTwo, &one.proc->state);
    VwSetData(&stateOne, &two.proc->state);

    one.read_all();
    two.read_all();
    EXPECT_TRUE(host.lines == rows_of(a));
    EXPECT_TRUE(hostB.lines == rows_of(b));
    // Closing one leaves the other's blocks alone.
    one.instance.close();
    EXPECT_EQ(memory.live_handles(), 4u) << "the two records and the other's two buffers";
    EXPECT_NE(memory.handle_of(two.proc->ownInBuf - 8), 0u);
    EXPECT_NE(memory.handle_of(two.proc->lineBuf - 8), 0u);
}

// A state saved before the instance was closed and opened again names a block that close
// released. The new section's own buffer is read instead (it holds zeros, the restored bytes
// being gone), the stream resumes at the saved position, and the released block is neither
// read nor released again.
TEST_F(ForeignStateTest, StateFromBeforeAReopen) {
    for (const std::uint32_t type : {kTypeStandard, kTypeByteRun}) {
        SCOPED_TRACE(type);
        testkit::Host h;
        auto& s = stream(file_of(type, kPixels).bytes());
        Session session(h, s);
        session.open();
        ASSERT_EQ(session.section(), 0);
        h.progress = stop_after_first_row;
        VwStreamRead(s.host(), session.proc);
        h.progress = [](std::int32_t code, int) { return code; };
        RasReadState saved;
        VwGetData(&saved, &session.proc->state);

        VwStreamClose(s.host(), session.proc);
        s.position = 0;
        session.open();
        ASSERT_EQ(session.section(), 0);
        VwSetData(&saved, &session.proc->state);
        session.read_all();
        ASSERT_TRUE(h.finished);
        const Bytes stale(124, 0);  // bufPos 4, bufCount 124 of a fresh, zeroed buffer
        const std::vector<Bytes> expected =
            rows_of(slice(kPixels, 0, kRow) + stale + slice(kPixels, 128, 128));
        EXPECT_TRUE(h.lines == expected);
    }
}

// A state from before the section started (all zero: no buffer) restored after it: reading
// starts at position 0, the header read as pixel bytes, from the instance's own buffer.
TEST_F(ForeignStateTest, StateFromBeforeTheSection) {
    const Bytes file = file_of(kTypeStandard, kPixels).bytes();
    auto& s = stream(file);
    Session session(host, s);
    session.open();
    RasReadState early;
    VwGetData(&early, &session.proc->state);
    ASSERT_EQ(early.inBuf, nullptr);
    ASSERT_EQ(session.section(), 0);
    VwSetData(&early, &session.proc->state);
    session.read_all();
    EXPECT_TRUE(host.lines == rows_of(file));
}

// A host that puts a state back from inside an output routine, in the middle of a Read call,
// with inBuf naming a block of its own: the call goes on reading into the instance's own
// buffer, delivers the file's rows and never touches the host's block. Narrow rows take every
// chunk through the token loop; rows wider than a chunk take escape-free chunks straight into
// the row.
TEST_F(ForeignStateTest, StateRestoredInsideARoutine) {
    for (const std::uint32_t width : {3u, 300u}) {
        for (const std::uint32_t type : {kTypeStandard, kTypeByteRun}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", type " << type);
            const std::uint32_t rowBytes = width + (width & 1);
            RasterFile f;
            f.width = width;
            f.height = 4 * kInBufBytesForTests / rowBytes + 1;
            f.type = type;
            f.pixels = pixels(f.height * rowBytes);
            testkit::Host h;
            auto& s = stream(f.bytes());
            Session session(h, s);
            session.open();
            ASSERT_EQ(session.section(), 0);
            std::array<std::uint8_t, 128> other;
            other.fill(0xEE);
            RasProc* proc = session.proc;
            h.progress = [&](std::int32_t code, int lines) {
                if (code == SOPROG_SCANLINE && lines == 0) {
                    RasReadState state;
                    VwGetData(&state, &proc->state);
                    state.inBuf = other.data();
                    VwSetData(&state, &proc->state);
                }
                return code;
            };
            session.read_all();
            ASSERT_TRUE(h.finished);
            ASSERT_EQ(h.lines.size(), f.height);
            for (std::uint32_t r = 0; r < f.height; ++r) {
                EXPECT_TRUE(h.lines[r] == slice(f.pixels, r * rowBytes, rowBytes)) << "row " << r;
            }
            EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](auto b) { return b == 0xEE; }));
            expect_in_range(*proc);
        }
    }
}

// Close releases the instance's own blocks whatever the state names, and then forgets them.
TEST_F(ForeignStateTest, CloseReleasesOnlyWhatTheInstanceHolds) {
    auto& s = stream(file_of(kTypeByteRun, kPixels).bytes());
    Session session(host, s);
    session.open();
    ASSERT_EQ(session.section(), 0);
    std::uint8_t other[136] = {};
    session.proc->state.inBuf = other + 8;  // as a restore from anywhere would leave it
    session.instance.close();
    EXPECT_EQ(memory.live_handles(), 1u) << "only the instance itself";
    EXPECT_EQ(session.proc->state.inBuf, nullptr);
    EXPECT_EQ(session.proc->ownInBuf, nullptr);
    VwStreamClose(s.host(), session.proc);
}

}  // namespace
