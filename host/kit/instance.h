// One instance of the module on one host stream, driven in the calling order every host follows:
// VwAllocProc and VwLocalUp when it is made, the host's routines and user values, VwStreamOpen
// and VwStreamSection, any number of VwStreamRead calls, and, whatever happened on the way,
// VwStreamClose (once opened), VwLocalDown and VwFreeProc when it goes.
#pragma once

#include <cstdint>

#include "host/kit/entries.h"
#include "razaz_izu.h"

namespace raskit {

class Instance {
public:
    // VwAllocProc, then VwLocalUp; made() is false when the host's memory refused the record.
    Instance(const Entries& entries, HostStream* stream);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool made() const { return proc_ != nullptr; }
    bool opened() const { return opened_; }
    RasProc* proc() const { return proc_; }
    HostStream* stream() const { return stream_; }
    const Entries& entries() const { return entries_; }
    // The reading state the host saves and restores between calls.
    RasReadState* state() const { return RasReadStateOf(proc_); }

    // VwSetSoRtn for routine `Id`, with the signature of that id.
    template <int Id>
    void set_routine(RoutineOf<Id> routine) const {
        raskit::set_routine<Id>(entries_, proc_, routine);
    }
    void set_user(void* user1, void* user2 = nullptr) const;

    // VwStreamOpen (the instance is closed at release once this succeeded), VwStreamSection,
    // VwStreamRead; each returns the module's result.
    std::int32_t open(std::int16_t filterId = RAS_FILTER_ID, FormatInfo* info = nullptr);
    std::int32_t section();
    void read() const;
    // VwStreamClose now rather than at release, for a host that opens the instance again.
    void close();

private:
    const Entries& entries_;
    HostStream* stream_;
    RasProc* proc_;
    bool opened_ = false;
};

}  // namespace raskit
