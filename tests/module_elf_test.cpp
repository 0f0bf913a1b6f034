// The built module as a host's loader sees it: exactly the listed exports, the host's memory
// library among its needs and looked for beside it, and the hardening of code that runs inside
// another process (RELRO, no executable stack, stack protection, stack-clash probing, branch
// landing pads).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/kit/elf_file.h"

using testkit::ElfFile;

namespace {

const std::set<std::string> kExports = {
    "VwGetRtns",
    "VwGetInfo",
    "VwStreamTell",
    "VwStreamSeek",
    "VwDoSpecial",
    "VwStreamReadRecord",
    "VwGetSectionDataFunc",
    "VwSetSectionDataFunc",
    "VwAllocProc",
    "VwFreeProc",
    "VwLocalUp",
    "VwLocalDown",
    "VwSetSoRtn",
    "SODummy",
    "VwSetUser",
    "VwGetData",
    "VwSetData",
    "VwStreamOpen",
    "VwStreamClose",
    "VwStreamSection",
    "VwStreamRead",
    "RasOverlayId",
    "version",
    "RasInit",
};

TEST(ModuleElf, ExportsExactlyTheListedSymbols) {
    const ElfFile module(RAZAZ_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    EXPECT_EQ(module.exported_symbols(), kExports);
}

TEST(ModuleElf, NeedsTheMemoryServicesAndFindsThemBesideItself) {
    const ElfFile module(RAZAZ_MODULE_PATH);
    ASSERT_TRUE(module.ok());
    std::vector<std::string> needed, runpath;
    bool bindNow = false;
    for (const auto& d : module.dynamic()) {
        if (d.tag == DT_NEEDED) needed.push_back(d.text);
        if (d.tag == DT_RUNPATH) runpath.push_back(d.text);
        if (d.tag == DT_RPATH) ADD_FAILURE() << "DT_RPATH instead of DT_RUNPATH";
        if ((d.tag == DT_FLAGS && (d.value & DF_BIND_NOW)) ||
            (d.tag == DT_FLAGS_1 && (d.value & DF_1_NOW)))
            bindNow = true;
    }
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libsysnative.so"), needed.end());
    EXPECT_EQ(runpath, std::vector<std::string>{"$ORIGIN"});
    EXPECT_TRUE(bindNow) << "full RELRO needs BIND_NOW";
}

TEST(ModuleElf, HardenedForAHostProcess) {
    for (const char* path : {RAZAZ_MODULE_PATH, RAZAZ_SYSNATIVE_PATH}) {
        const ElfFile elf(path);
        ASSERT_TRUE(elf.ok()) << path;
        bool relro = false, stack = false;
        for (const Elf64_Phdr& ph : elf.program_headers()) {
            if (ph.p_type == PT_GNU_RELRO) relro = true;
            if (ph.p_type == PT_GNU_STACK) {
                stack = true;
                EXPECT_EQ(ph.p_flags & PF_X, 0u) << path << ": executable stack";
            }
        }
        EXPECT_TRUE(relro) << path;
        EXPECT_TRUE(stack) << path;
    }
    // The module's stack buffers are guarded: stack protection leaves its import behind.
    EXPECT_NE(ElfFile(RAZAZ_MODULE_PATH).bytes().find("__stack_chk_fail"), std::string::npos);
}

// Indirect branches land only at marked function entries: every exported function starts with
// the landing instruction (x86-64: endbr64; aarch64: bti c, or paciasp, which signs the return
// address and is a landing pad too). Large stack frames are probed page by page, as the
// compiler's record of its options in the debug information shows.
TEST(ModuleElf, BranchAndStackClashProtection) {
    for (const char* path : {RAZAZ_MODULE_PATH, RAZAZ_SYSNATIVE_PATH}) {
        const ElfFile elf(path);
        ASSERT_TRUE(elf.ok()) << path;
        const auto starts = elf.exported_function_starts(4);
        EXPECT_FALSE(starts.empty()) << path;
        for (const auto& [name, bytes] : starts) {
            std::uint32_t first = 0;
            std::memcpy(&first, bytes.data(), sizeof first);
            if (elf.machine() == EM_X86_64) {
                EXPECT_EQ(bytes, std::string("\xf3\x0f\x1e\xfa", 4)) << path << ": " << name;
            } else if (elf.machine() == EM_AARCH64) {
                EXPECT_TRUE(first == 0xd503245fu || first == 0xd503233fu)
                    << path << ": " << name << " starts with " << std::hex << first;
            }
        }
        const std::string& bytes = elf.bytes();
        if (bytes.find("GNU C++") != std::string::npos) {  // built with debug information
            EXPECT_NE(bytes.find("-fstack-clash-protection"), std::string::npos) << path;
        }
    }
}

}  // namespace
