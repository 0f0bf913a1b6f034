// The host kit every host in the tree reaches the module through: the typed entry table is
// filled slot for slot with the entry points the module exports.
#include <gtest/gtest.h>

#include "host/kit/entries.h"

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

}  // namespace
