/*
 * Turns a module's generic entry table into typed function pointers, for a module linked in or
 * loaded with dlopen. Loading opens the library, looks up its two exported symbols, fills the
 * record from the table and accepts it when no slot is null. A failed step leaves its reason in
 * error_.
 */
#include "host/kit/entries.h"

#include <dlfcn.h>

namespace raskit {

// dladdr maps the address to the file it was loaded from; cutting at the last slash turns
// "/opt/x/m.so" into "/opt/x".
std::string folder_of(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string self = info.dli_fname;
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

namespace {
template <typename Fn>
void take(Fn& entry, const RasEntry* table, int slot) {
    entry = reinterpret_cast<Fn>(table[slot]);
}
}  // namespace

bool Entries::complete() const {
    return streamOpen && streamSection && streamRead && streamTell && streamSeek && getInfo &&
           getData && setData && localUp && localDown && allocProc && freeProc && setUser &&
           setSoRtn && streamClose && streamReadRecord && doSpecial;
}

Entries entries_from(VwGetRtnsFn getRtns) {
    // Zeroed first, so a slot that getRtns leaves unwritten stays null and complete() reports it.
    RasEntry table[RAS_ENTRY_TABLE_LENGTH] = {};
    getRtns(table, RAS_ENTRY_LEVEL_ALL);
    Entries e;
    take(e.streamOpen, table, RAS_ENTRY_STREAMOPEN);
    take(e.streamSection, table, RAS_ENTRY_STREAMSECTION);
    take(e.streamRead, table, RAS_ENTRY_STREAMREAD);
    take(e.streamTell, table, RAS_ENTRY_STREAMTELL);
    take(e.streamSeek, table, RAS_ENTRY_STREAMSEEK);
    take(e.getInfo, table, RAS_ENTRY_GETINFO);
    take(e.getData, table, RAS_ENTRY_GETDATA);
    take(e.setData, table, RAS_ENTRY_SETDATA);
    take(e.localUp, table, RAS_ENTRY_LOCALUP);
    take(e.localDown, table, RAS_ENTRY_LOCALDOWN);
    take(e.allocProc, table, RAS_ENTRY_ALLOCPROC);
    take(e.freeProc, table, RAS_ENTRY_FREEPROC);
    take(e.setUser, table, RAS_ENTRY_SETUSER);
    take(e.setSoRtn, table, RAS_ENTRY_SETSORTN);
    take(e.streamClose, table, RAS_ENTRY_STREAMCLOSE);
    take(e.streamReadRecord, table, RAS_ENTRY_STREAMREADRECORD);
    take(e.doSpecial, table, RAS_ENTRY_DOSPECIAL);
    return e;
}

// The entries and the overlay point into the module, so they must not be used after this object is
// gone.
LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedModule::load(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. If a later check
    // fails, the handle stays open until the destructor closes it.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : path + " could not be loaded";
        return false;
    }
    // dlsym hands back an object address; the loader gives functions the same representation.
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle_, "VwGetRtns"));
    overlay_ = static_cast<const RasOverlay*>(dlsym(handle_, "RasOverlayId"));
    if (getRtns == nullptr || overlay_ == nullptr) {
        error_ = path + " is not a filter module";
        return false;
    }
    entries_ = entries_from(getRtns);
    if (!entries_.complete()) {
        error_ = path + " left entry-table slots empty";
        return false;
    }
    return true;
}

}  // namespace raskit
