// The built module as a host's loader sees it: exactly the listed exports, the host's memory
// library among its needs and looked for beside it, and the hardening of code that runs inside
// another process (RELRO, no executable stack, stack protection, stack-clash probing, branch
// landing pads), in every object of every shipped binary.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// The binaries that ship: the module, the memory services, rasconv and the gdk-pixbuf loader
// (those this build makes).
std::vector<std::string> shipped_binaries() {
    std::vector<std::string> paths = {RAZAZ_MODULE_PATH, RAZAZ_SYSNATIVE_PATH};
#ifdef RAZAZ_RASCONV_PATH
    paths.emplace_back(RAZAZ_RASCONV_PATH);
#endif
#ifdef RAZAZ_PIXBUF_LOADER_PATH
    paths.emplace_back(RAZAZ_PIXBUF_LOADER_PATH);
#endif
    return paths;
}

// Each compilation unit of each shipped binary, the host kit and the host library linked into
// rasconv and the loader included, was compiled with the hardening options: the compiler's
// record of its options, one for each set of options used, must name them all. The project's
// units are the C++20 ones (the standard every target is built to); a sanitizer build also
// links its runtime's start-up objects into executables, which are the compiler's, not ours.
TEST(ShippedElf, EveryObjectCompiledHardened) {
    for (const std::string& path : shipped_binaries()) {
        const ElfFile elf(path);
        ASSERT_TRUE(elf.ok()) << path;
        const std::vector<std::string> records = elf.compiler_records();
        if (records.empty()) GTEST_SKIP() << path << ": built without debug information";
        std::vector<std::string> options = {"-fstack-protector-strong", "-fstack-clash-protection"};
        if (elf.machine() == EM_X86_64) options.emplace_back("-fcf-protection=full");
        if (elf.machine() == EM_AARCH64) options.emplace_back("-mbranch-protection=standard");
        int ours = 0;
        for (const std::string& record : records) {
            if (record.rfind("GNU C++20 ", 0) != 0) continue;
            ++ours;
            for (const std::string& option : options)
                EXPECT_NE((record + " ").find(option + " "), std::string::npos)
                    << path << ": a unit compiled without " << option << ": " << record;
        }
        EXPECT_GT(ours, 0) << path << ": no record of the project's own units";
    }
}

// Built with _FORTIFY_SOURCE, the C library's formatting calls become their checked forms
// (__vfprintf_chk, __printf_chk...), so no shipped binary imports the unchecked ones. snprintf
// is not among them: the compiler turns a checked snprintf of "%s" into the plain call when the
// buffer's size is known and the bound fits it.
TEST(ShippedElf, FormattingCallsFortified) {
    if (!RAZAZ_FORTIFIED) GTEST_SKIP() << "a Debug build is not fortified";
    const std::set<std::string> unchecked = {"printf",    "fprintf",  "sprintf",
                                             "vprintf",   "vfprintf", "vsprintf",
                                             "vsnprintf", "vdprintf", "dprintf"};
    for (const std::string& path : shipped_binaries()) {
        const ElfFile elf(path);
        ASSERT_TRUE(elf.ok()) << path;
        for (const std::string& name : elf.imported_symbols())
            EXPECT_EQ(unchecked.count(name), 0u) << path << " imports unchecked " << name;
    }
}

}  // namespace
