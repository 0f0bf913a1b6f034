// The host kit every host in the tree reaches the module through: the typed entry table is
// filled slot for slot with the entry points the module exports.
#include <gtest/gtest.h>

#include <cstring>

#include "host/kit/entries.h"
#include "tests/kit/raster_file.h"

namespace {

// Each member against the exported function of the same name: a slot read into the wrong
// member shows here.
void expect_exported_entries(const raskit::Entries& e) {
    EXPECT_EQ(e.streamOpen, &VwStreamOpen);
    EXPECT_EQ(e.streamSection, &VwStreamSection);
    EXPECT_EQ(e.streamRead, &VwStreamRead);
    EXPECT_EQ(e.streamTell, &VwStreamTell);
    EXPECT_EQ(e.streamSeek, &VwStreamSeek);
    EXPECT_EQ(e.getInfo, &VwGetInfo);
    EXPECT_EQ(e.getData, &VwGetData);
    EXPECT_EQ(e.setData, &VwSetData);
    EXPECT_EQ(e.localUp, &VwLocalUp);
    EXPECT_EQ(e.localDown, &VwLocalDown);
    EXPECT_EQ(e.allocProc, &VwAllocProc);
    EXPECT_EQ(e.freeProc, &VwFreeProc);
    EXPECT_EQ(e.setUser, &VwSetUser);
    EXPECT_EQ(e.setSoRtn, &VwSetSoRtn);
    EXPECT_EQ(e.streamClose, &VwStreamClose);
    EXPECT_EQ(e.streamReadRecord, &VwStreamReadRecord);
    EXPECT_EQ(e.doSpecial, &VwDoSpecial);
    EXPECT_TRUE(e.complete());
}

TEST(KitEntries, LinkedTableHoldsEveryEntryInItsMember) {
    expect_exported_entries(raskit::linked_entries());
}

TEST(KitEntries, LoadedModuleGivesTheSameEntriesAndItsIdentity) {
    raskit::LoadedModule m;
    ASSERT_TRUE(m.load(RAZAZ_MODULE_PATH)) << m.error();
    expect_exported_entries(m.entries());
    ASSERT_NE(m.overlay(), nullptr);
    EXPECT_EQ(m.overlay()->filterId[0], 0x17);
    EXPECT_EQ(m.overlay()->filterId[1], 0x06);
    EXPECT_STREQ(m.overlay()->formatName, "SunRaster Format");

    raskit::LoadedModule missing;
    EXPECT_FALSE(missing.load("/nonexistent/librazaz_izu.so"));
    EXPECT_FALSE(missing.error().empty());
    raskit::LoadedModule notAFilter;
    EXPECT_FALSE(notAFilter.load(RAZAZ_SYSNATIVE_PATH));
    EXPECT_NE(notAFilter.error().find("not a filter module"), std::string::npos);
}

// The writer's encoding the benchmarks' images are made with, byte for byte.
TEST(KitRasterFile, WriterEncodingOfRunsAndEscapes) {
    using testkit::Bytes;
    const struct {
        Bytes raw, encoded;
    } kCases[] = {
        {{5, 6}, {5, 6}},
        {{1, 1, 1}, {0x80, 2, 1}},
        {{0x80}, {0x80, 0}},
        {{0x80, 0x80}, {0x80, 1, 0x80}},
        {{7, 0x80, 7}, {7, 0x80, 0, 7}},
        {Bytes(300, 9), {0x80, 0xFF, 9, 0x80, 43, 9}},
        {Bytes(257, 9), {0x80, 0xFF, 9, 9}},
    };
    for (const auto& c : kCases) EXPECT_EQ(testkit::encode_runs(c.raw), c.encoded);
}

TEST(KitRasterFile, HeaderReadsBackAndShortHeadersReadAsZero) {
    testkit::RasterFile f;
    f.width = 70000;
    f.height = 3;
    f.depth = 24;
    f.type = raskit::kTypeByteRun;
    f.map = {1, 2, 3};
    const testkit::Bytes bytes = f.bytes();
    ASSERT_EQ(bytes.size(), 32u + 3u);
    const raskit::RasterHeader h = raskit::read_header(bytes.data(), bytes.size());
    EXPECT_EQ(h.magic, raskit::kSunRasterMagic);
    EXPECT_EQ(h.width, 70000u);
    EXPECT_EQ(h.depth, 24u);
    EXPECT_EQ(h.type, raskit::kTypeByteRun);
    EXPECT_EQ(h.maplength, 3u);
    const raskit::RasterHeader cut = raskit::read_header(bytes.data(), 6);
    EXPECT_EQ(cut.width, 0x00010000u);  // the first two of its four bytes
    EXPECT_EQ(cut.height, 0u);
    // The signature desktop loaders match is the file's first four bytes.
    EXPECT_EQ(std::memcmp(bytes.data(), raskit::kSunRasterSignature.data(), 4), 0);
    EXPECT_EQ(raskit::kSunRasterSignature[4], '\0');
}

}  // namespace
