// The module's boundary: identity, numbered information, the instance record, the routine
// table, the state block, memory blocks and the entry table.
#define RAZAZ_IZU_MODULE_DATA  // the module's exported data, read here directly
#include <cstring>

#include "filter/instance.h"
#include "tests/kit/elf_file.h"
#include "tests/kit/host_fixture.h"

using testkit::Bytes;
using testkit::ElfFile;
using testkit::HostTest;
using testkit::Log;

namespace {

// One row of the table below. The answer carries value, width and byte order together, so an id
// that gains or loses a byte needs its row changed here too.
struct InfoCase {
    std::uint16_t id;
    Bytes answer;  // the bytes written; empty: result 0 and nothing written
};

// Every id of the information table, with its exact width and byte order (little-endian).
const InfoCase kInfoCases[] = {
    {0, {}},
    {1, {32, 0}},
    {2, {136, 0}},
    {3, {4, 0}},
    {4, {0x90, 0x01}},
    {5, {0xB8, 0x01}},
    {6, {1, 0}},
    {7, {0x17, 0x06}},
    {10, {0, 0}},
    {11, {0, 0}},
    {12, {0x78, 0x56, 0x34, 0x12}},
    {13, {0, 0, 0, 0}},
    {14, {}},
    {0xFFFF, {}},
};

TEST(Info, EveryIdWritesExactlyItsAnswer) {
    for (const InfoCase& c : kInfoCases) {
        // The 0xEE filling lets one comparison check both content and width. For id 3 the expected
        // area is 04 00 followed by thirty 0xEE bytes, so a third byte written by VwGetInfo shows
        // up as a difference.
        Bytes area(32, 0xEE);
        const std::int32_t result = VwGetInfo(area.data(), c.id);
        Bytes expected = c.answer;
        expected.resize(32, 0xEE);
        EXPECT_EQ(result, c.answer.empty() ? 0 : 1) << "id " << c.id;
        EXPECT_EQ(area, expected) << "id " << c.id;
    }
}

// Tests the half-open range [from, to); an empty range passes. The cast to unsigned char keeps a
// negative char away from the character predicates, which are undefined for it.
bool all_of(const char* s, std::size_t from, std::size_t to, int (*pred)(int)) {
    for (std::size_t i = from; i < to; ++i)
        if (!pred(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

TEST(Info, BuildDateAndTimeHaveTheirExactForms) {
    char date[32];
    // 0x7F is neither a digit nor a terminator, so a position VwGetInfo leaves unwritten cannot
    // pass for either, and the byte after the terminator shows where writing stopped.
    std::memset(date, 0x7F, sizeof date);
    ASSERT_EQ(VwGetInfo(date, RAS_INFO_BUILD_DATE), 1);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(date[12], 0x7F) << "exactly 12 bytes";
    static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    EXPECT_NE(std::strstr(kMonths, std::string(date, 3).c_str()), nullptr) << date;
    EXPECT_EQ(date[3], ' ');
    // The form is "Mmm dd yyyy": a day below 10 has a space in place of its first digit, so
    // position 4 may hold either while position 5 must be a digit.
    EXPECT_TRUE(date[4] == ' ' || std::isdigit(static_cast<unsigned char>(date[4]))) << date;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[5]))) << date;
    EXPECT_EQ(date[6], ' ');
    // The year takes positions 7 to 10. The lambda gives the call a plain int(int) function, as
    // std::isdigit may also name a template overload.
    EXPECT_TRUE(all_of(date, 7, 11, [](int c) { return std::isdigit(c); })) << date;

    char time[32];
    std::memset(time, 0x7F, sizeof time);
    ASSERT_EQ(VwGetInfo(time, RAS_INFO_BUILD_TIME), 1);
    EXPECT_EQ(time[8], '\0');
    EXPECT_EQ(time[9], 0x7F) << "exactly 9 bytes";
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    // In "hh:mm:ss" the colons sit at 2 and 5, which leaves these six positions for digits and
    // position 8 for the terminator.
    for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[i])));
}

TEST(Identity, OverlayRecordVersionAndInit) {
    // Reading the record as raw bytes checks its layout and byte order as well as its values. The
    // first two bytes are the same pair that id 7 of the information table answers.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&RasOverlayId);
    Bytes expected = {0x17, 0x06, 0x04};
    for (const char* c = "SunRaster Format"; *c != '\0'; ++c) expected.push_back(*c);
    // Three leading bytes and the 16 characters of the name make 19; the remaining 17 of the 36
    // must be zero.
    expected.resize(36, 0);
    EXPECT_EQ(Bytes(bytes, bytes + 36), expected);
    // The array starts with a zero byte, so it reads as an empty string and its text is reached
    // only from version + 1.
    EXPECT_STREQ(version, "");
    EXPECT_STREQ(version + 1, "KVL_VER=8.5.8.210.2512230113");
    EXPECT_EQ(RasInit, 0);
}

TEST(Identity, VersionMarkerIsInTheModulesBytes) {
    const ElfFile module(RAZAZ_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    // The length is given because the marker includes its zero bytes: 28 characters and one zero
    // on each side. Without it the string would end at the first zero, and an empty marker is
    // found in any file.
    const std::string marker("\0KVL_VER=8.5.8.210.2512230113\0", 30);
    EXPECT_NE(module.bytes().find(marker), std::string::npos);
}

TEST(Identity, EntryPointsThatDoNothing) {
    // Null arguments show that these entry points touch neither the stream nor the record. The
    // three calls without a result pass by returning.
    EXPECT_EQ(VwStreamTell(nullptr, nullptr), 0);
    EXPECT_EQ(VwStreamSeek(nullptr, nullptr), 0);
    EXPECT_EQ(VwDoSpecial(nullptr, nullptr), 0);
    VwStreamReadRecord(nullptr, nullptr);
    VwGetSectionDataFunc(nullptr, nullptr);
    VwSetSectionDataFunc(nullptr, nullptr);
}

class InstanceTest : public HostTest {};

SORoutine dummy() { return reinterpret_cast<SORoutine>(&SODummy); }
// Only its address matters: it marks a slot or entry as distinct from SODummy, from null and from
// the module's own functions.
void marker_routine() {}
SORoutine marker() { return reinterpret_cast<SORoutine>(&marker_routine); }

TEST_F(InstanceTest, AllocZeroesTheRecordAndKeepsItsHandle) {
    RasProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(memory.sizes(), std::vector<std::uint32_t>{sizeof(RasProc)});
    EXPECT_EQ(proc->memHandle, memory.handle_of(proc));
    // A new record has null routines, not SODummy; it is VwLocalUp that fills the table.
    for (SORoutine r : proc->routines) EXPECT_EQ(r, nullptr);
    EXPECT_EQ(proc->state.inBuf, nullptr);
    VwFreeProc(proc);
}

// VwFreeProc releases the handle the record names, and only when it names one.
TEST_F(InstanceTest, FreeProcReleasesTheRecordsHandleOnly) {
    Log calls;
    memory.log_to(&calls);
    RasProc* proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    const std::string size = std::to_string(sizeof(RasProc));
    VwFreeProc(proc);
    // The order matters as much as the calls: the block is unlocked before its handle is freed.
    EXPECT_EQ(calls, (Log{"Alloc " + size, "Lock " + size, "Unlock " + size, "Free " + size}));
    calls.clear();
    RasProc unheld{};  // memHandle 0: no host memory behind it
    VwFreeProc(&unheld);
    EXPECT_EQ(calls, Log{});
    // The log is a local of this test, so the host memory must let go of it before it goes out of
    // scope.
    memory.log_to(nullptr);
}

TEST_F(InstanceTest, AllocFailureAtEachStepHoldsNothing) {
    memory.fail_alloc_at(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    memory.fail_alloc_at(0);
    // When Lock fails, Alloc has already succeeded, so VwAllocProc must give the handle back
    // itself; the count of live handles checks that it did.
    memory.fail_lock_at(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    EXPECT_EQ(memory.live_handles(), 0u);
}

TEST_F(InstanceTest, RoutineTableAcceptsOnlyItsIds) {
    RasProc* proc = VwAllocProc();
    void* where = nullptr;
    VwLocalUp(reinterpret_cast<void*>(0x1234), &where, proc);
    EXPECT_EQ(where, reinterpret_cast<void*>(0x1234));
    // This all-SODummy table is the baseline for the rejected ids: a marker in any slot means an
    // id was let through.
    for (SORoutine r : proc->routines) EXPECT_EQ(r, dummy());

    // Ids outside 1..150, and 119 and 120, change nothing.
    for (std::int16_t id : {0, 119, 120, 151, -1, -32768, 32767}) {
        VwSetSoRtn(id, marker(), proc);
        for (SORoutine r : proc->routines) EXPECT_EQ(r, dummy()) << "id " << id;
    }
    // Every accepted id has a slot of its own.
    int accepted = 0;
    for (std::int16_t id = 1; id <= 150; ++id) {
        if (id == 119 || id == 120) continue;
        VwSetSoRtn(id, marker(), proc);
        ++accepted;
        int set = 0;
        // Counting the markers finds shared slots without knowing the mapping: if two ids used one
        // slot, the count would fall behind accepted. The loop ends with 148 markers, 150 ids less
        // the two refused.
        for (SORoutine r : proc->routines) set += r == marker();
        EXPECT_EQ(set, accepted) << "id " << id;
    }
    // A null routine installs SODummy; VwLocalUp resets every installed routine.
    VwSetSoRtn(5, nullptr, proc);
    // Ids start at 1, so id 5 is slot 4.
    EXPECT_EQ(proc->routines[4], dummy());
    // The other slots still hold markers here, so this shows that VwLocalUp overwrites installed
    // routines and does not just fill null slots.
    VwLocalUp(nullptr, &where, proc);
    for (SORoutine r : proc->routines) EXPECT_EQ(r, dummy());
    VwLocalDown(reinterpret_cast<void*>(0x99), &where);
    EXPECT_EQ(where, reinterpret_cast<void*>(0x99));
    VwFreeProc(proc);
}

TEST_F(InstanceTest, UserValuesAndStateBlockRoundTrip) {
    RasProc* proc = VwAllocProc();
    VwSetUser(reinterpret_cast<void*>(11), reinterpret_cast<void*>(22), proc);
    EXPECT_EQ(proc->user1, reinterpret_cast<void*>(11));
    EXPECT_EQ(proc->user2, reinterpret_cast<void*>(22));

    RasReadState& s = proc->state;
    // The pointer is a made-up address that is copied and compared but not followed. 0x1FF needs
    // more than eight bits, so a count cut to one byte would be noticed.
    s = {0xDEADBEEF, 17, 99, 0, reinterpret_cast<std::uint8_t*>(0x5555), 4, 0xAB, 0x1FF, 0};
    std::uint8_t save[40];
    std::memset(save, 0x77, sizeof save);
    VwGetData(save, &s);
    EXPECT_EQ(save[32], 0x77) << "exactly 32 bytes copied out";
    EXPECT_EQ(std::memcmp(save, &s, 32), 0);

    const RasReadState copy = s;
    // Clearing the state first means a VwSetData that copied nothing would fail the comparison.
    std::memset(&s, 0, sizeof s);
    VwSetData(save, &s);
    EXPECT_EQ(std::memcmp(&s, &copy, 32), 0);
    EXPECT_EQ(s.resumePos, 0xDEADBEEFu);
    EXPECT_EQ(s.rleCount, 0x1FF);
    // Takes the made-up address out of the record before the record is released.
    s.inBuf = nullptr;
    VwFreeProc(proc);
}

// The table holds SODummy as the generic routine type; each call site uses its own signature.
template <typename Fn>
Fn dummy_as() {
    return reinterpret_cast<Fn>(dummy());
}

TEST_F(InstanceTest, SODummyHandsBackItsFirstArgumentThroughEverySignature) {
    // RowReader::deliver_row reads the progress answer to decide whether to stop, so what the
    // default routine returns has an effect: it echoes the code it was given.
    EXPECT_EQ(dummy_as<SOProgressFn>()(SOPROG_SCANLINE, 0, nullptr, nullptr), SOPROG_SCANLINE);
    EXPECT_EQ(dummy_as<SOProgressFn>()(3, 0, this, this), 3);
    dummy_as<SOSectionKindFn>()(4, 0, 0, nullptr, nullptr);
    dummy_as<SOPaletteEntryFn>()(1, 2, 3, nullptr, nullptr);
    dummy_as<SOPaletteBeginFn>()(nullptr, nullptr);
    dummy_as<SOScanLineFn>()(nullptr, nullptr, nullptr);
}

// VwGetRtns: entries 34 and 35 always cleared, the rest by level; untouched entries keep the
// host's marker.
struct LevelCase {
    std::uint16_t level;
    // In order, the flags cover entries 0 to 17, entry 18, entries 19 to 22, and entries 23 to 33.
    bool fills, doSpecial, clears19, clears23;
};

TEST(EntryTable, EachLevelWritesItsEntriesOnly) {
    // The pairs 18 and 19, 22 and 23, 29 and 30 stand on both sides of a threshold; 65535 is the
    // largest level the type can hold.
    const LevelCase cases[] = {{0, false, false, false, false}, {18, true, false, false, false},
                               {19, true, true, false, false},  {22, true, true, false, false},
                               {23, true, true, true, false},   {29, true, true, true, false},
                               {30, true, true, true, true},    {65535, true, true, true, true}};
    const RasEntry mark = reinterpret_cast<RasEntry>(&marker_routine);
    // Entries 15 and 16 are expected as null, not as the marker: filling must clear them.
    const RasEntry expectedFill[18] = {reinterpret_cast<RasEntry>(&VwStreamOpen),
                                       reinterpret_cast<RasEntry>(&VwStreamSection),
                                       reinterpret_cast<RasEntry>(&VwStreamRead),
                                       reinterpret_cast<RasEntry>(&VwStreamTell),
                                       reinterpret_cast<RasEntry>(&VwStreamSeek),
                                       reinterpret_cast<RasEntry>(&VwGetInfo),
                                       reinterpret_cast<RasEntry>(&VwGetData),
                                       reinterpret_cast<RasEntry>(&VwSetData),
                                       reinterpret_cast<RasEntry>(&VwLocalUp),
                                       reinterpret_cast<RasEntry>(&VwLocalDown),
                                       reinterpret_cast<RasEntry>(&VwAllocProc),
                                       reinterpret_cast<RasEntry>(&VwFreeProc),
                                       reinterpret_cast<RasEntry>(&VwSetUser),
                                       reinterpret_cast<RasEntry>(&VwSetSoRtn),
                                       reinterpret_cast<RasEntry>(&VwStreamClose),
                                       nullptr,
                                       nullptr,
                                       reinterpret_cast<RasEntry>(&VwStreamReadRecord)};
    for (const LevelCase& c : cases) {
        // Forty entries leave 36 to 39 past the last one written, so they must keep the marker at
        // every level tried.
        RasEntry table[40];
        for (RasEntry& e : table) e = mark;
        VwGetRtns(table, c.level);
        RasEntry expected[40];
        for (RasEntry& e : expected) e = mark;
        expected[34] = expected[35] = nullptr;
        if (c.fills) std::copy(std::begin(expectedFill), std::end(expectedFill), expected);
        if (c.doSpecial) expected[18] = reinterpret_cast<RasEntry>(&VwDoSpecial);
        // The end is exclusive: this covers 19 to 22, and the next group starts at 23.
        if (c.clears19) std::fill(expected + 19, expected + 23, nullptr);
        if (c.clears23) std::fill(expected + 23, expected + 34, nullptr);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(table[i], expected[i]) << "level " << c.level << " entry " << i;
    }
}

}  // namespace
