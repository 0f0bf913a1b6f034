// A small reader of the 64-bit ELF facts the tests check on the built binaries: their exported
// and imported symbols, dynamic entries, program headers and the compiler's records.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// Holds the whole file in memory and decodes it on demand: each query walks the section or program
// headers afresh and copies records out of the bytes. After a failed load the header stays zeroed,
// so the header-driven queries see no sections or segments and return empty results. Check ok()
// first to tell that from a file with nothing to report.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) {
        // A file that cannot be opened yields no characters, so bytes_ stays empty and ok_ ends up
        // false without an exception.
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        // The size test comes first because the magic and class bytes are read straight from the
        // buffer. A 32-bit ELF file is refused, since its header has another layout.
        ok_ = bytes_.size() > sizeof(Elf64_Ehdr) &&
              std::memcmp(bytes_.data(), ELFMAG, SELFMAG) == 0 && bytes_[EI_CLASS] == ELFCLASS64;
        if (ok_) std::memcpy(&eh_, bytes_.data(), sizeof eh_);
    }
    bool ok() const { return ok_; }
    const std::string& bytes() const { return bytes_; }

    // Names of the defined global and weak symbols of the dynamic symbol table.
    std::set<std::string> exported_symbols() const {
        std::set<std::string> names;
        for (const Elf64_Shdr& sh : sections()) {
            if (sh.sh_type != SHT_DYNSYM) continue;
            // For a symbol table sh_link is the section index of its string table. The header is
            // copied because the vector returned by sections() dies at the end of this statement.
            const Elf64_Shdr str = sections()[sh.sh_link];
            // Testing the end of the record leaves out a partial last one: with 24-byte symbols
            // and a size of 72, the offsets are 0, 24 and 48.
            for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size;
                 off += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                // Records are copied out with memcpy because a file offset gives no alignment
                // guarantee for the struct.
                std::memcpy(&sym, &bytes_[sh.sh_offset + off], sizeof sym);
                const int bind = ELF64_ST_BIND(sym.st_info);
                // This also drops the reserved null symbol at index 0, which is undefined.
                if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
                // st_name is an offset into the string table, and the name is read up to its
                // terminating NUL.
                names.insert(&bytes_[str.sh_offset + sym.st_name]);
            }
        }
        return names;
    }

    // Names of the symbols the dynamic symbol table takes from other objects.
    std::set<std::string> imported_symbols() const {
        std::set<std::string> names;
        for (const Elf64_Shdr& sh : sections()) {
            if (sh.sh_type != SHT_DYNSYM) continue;
            const Elf64_Shdr str = sections()[sh.sh_link];
            // Starts at the second record: the reserved first symbol is undefined too and would
            // add an empty name to the set.
            for (std::size_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= sh.sh_size;
                 off += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                std::memcpy(&sym, &bytes_[sh.sh_offset + off], sizeof sym);
                if (sym.st_shndx == SHN_UNDEF) names.insert(&bytes_[str.sh_offset + sym.st_name]);
            }
        }
        return names;
    }

    // Every compilation unit's record of the compiler and its options ("GNU C++20 12.2.0
    // -g -O2 ..."), as the debug information keeps it; empty without debug information.
    std::vector<std::string> compiler_records() const {
        std::vector<std::string> out;
        // Searches the raw bytes rather than a parsed debug section, so it works without section
        // headers; the prefix matches C and C++ records alike.
        for (std::size_t at = bytes_.find("GNU C"); at != std::string::npos;
             at = bytes_.find("GNU C", at + 1)) {
            const std::size_t end = bytes_.find('\0', at);
            if (end == std::string::npos) break;
            out.push_back(bytes_.substr(at, end - at));
            // Resuming after the terminator keeps a second match inside the same record from being
            // listed as a record of its own.
            at = end;
        }
        return out;
    }

    // The file's bytes at the start of each exported function, by name.
    std::vector<std::pair<std::string, std::string>> exported_function_starts(
        std::size_t count) const {
        std::vector<std::pair<std::string, std::string>> out;
        const std::vector<Elf64_Shdr> all = sections();
        for (const Elf64_Shdr& sh : all) {
            if (sh.sh_type != SHT_DYNSYM) continue;
            const Elf64_Shdr str = all[sh.sh_link];
            for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size;
                 off += sizeof(Elf64_Sym)) {
                Elf64_Sym sym;
                std::memcpy(&sym, &bytes_[sh.sh_offset + off], sizeof sym);
                // Data symbols are skipped here, while binding is not looked at, unlike in
                // exported_symbols().
                if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
                for (const Elf64_Shdr& code : all) {
                    // All count bytes must lie inside one executable section, so a function too
                    // close to the section's end is left out rather than returned short.
                    if (!(code.sh_flags & SHF_EXECINSTR) || sym.st_value < code.sh_addr ||
                        sym.st_value + count > code.sh_addr + code.sh_size)
                        continue;
                    // Turns the symbol's virtual address into a file offset: with sh_addr 0x2000,
                    // sh_offset 0x1000 and st_value 0x2010, the bytes start at 0x1010. A function
                    // shorter than count brings along whatever follows it.
                    out.emplace_back(
                        &bytes_[str.sh_offset + sym.st_name],
                        bytes_.substr(code.sh_offset + (sym.st_value - code.sh_addr), count));
                }
            }
        }
        return out;
    }
    unsigned machine() const { return eh_.e_machine; }

    // Entries are stepped by the file's own e_phentsize, while the size copied is that of the
    // struct.
    std::vector<Elf64_Phdr> program_headers() const {
        std::vector<Elf64_Phdr> out(eh_.e_phnum);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::memcpy(&out[i], &bytes_[eh_.e_phoff + i * eh_.e_phentsize], sizeof(Elf64_Phdr));
        return out;
    }

    // Dynamic entries; string-valued tags (DT_NEEDED, DT_RUNPATH, DT_RPATH) are resolved.
    struct Dynamic {
        Elf64_Sxword tag;
        // The raw d_val; for the string-valued tags it is the offset into the linked string table,
        // and text stays empty for the others.
        Elf64_Xword value;
        std::string text;
    };
    std::vector<Dynamic> dynamic() const {
        std::vector<Dynamic> out;
        for (const Elf64_Shdr& sh : sections()) {
            if (sh.sh_type != SHT_DYNAMIC) continue;
            const Elf64_Shdr str = sections()[sh.sh_link];
            for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= sh.sh_size;
                 off += sizeof(Elf64_Dyn)) {
                Elf64_Dyn d;
                std::memcpy(&d, &bytes_[sh.sh_offset + off], sizeof d);
                // DT_NULL ends the array, and the section may hold spare entries after it.
                if (d.d_tag == DT_NULL) break;
                Dynamic e{d.d_tag, d.d_un.d_val, {}};
                if (d.d_tag == DT_NEEDED || d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH)
                    e.text = &bytes_[str.sh_offset + d.d_un.d_val];
                out.push_back(e);
            }
        }
        return out;
    }

private:
    // Decodes the table on each call and returns it by value, in file order, so that sh_link can
    // be used as an index into the result.
    std::vector<Elf64_Shdr> sections() const {
        std::vector<Elf64_Shdr> out(eh_.e_shnum);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::memcpy(&out[i], &bytes_[eh_.e_shoff + i * eh_.e_shentsize], sizeof(Elf64_Shdr));
        return out;
    }

    std::string bytes_;
    // Zeroed until a valid header is copied in, which makes the section and segment counts 0 for a
    // refused file.
    Elf64_Ehdr eh_{};
    bool ok_ = false;
};

}  // namespace testkit
