/*
 * Ties a module instance to the lifetime of a C++ object and forwards each step to the entries it
 * was given. The fields proc_ and opened_ record how far setup got, and the destructor undoes just
 * that much.
 */
#include "host/kit/instance.h"

namespace raskit {

Instance::Instance(const Entries& entries, HostStream* stream)
    : entries_(entries), stream_(stream), proc_(entries.allocProc()) {
    if (proc_ == nullptr) return;
    void* where = nullptr;
    entries_.localUp(nullptr, &where, proc_);
}

Instance::~Instance() {
    if (proc_ == nullptr) return;
    close();
    void* where = nullptr;
    entries_.localDown(nullptr, &where);
    entries_.freeProc(proc_);
}

void Instance::set_user(void* user1, void* user2) const { entries_.setUser(user1, user2, proc_); }

std::int32_t Instance::open(std::int16_t filterId, FormatInfo* info) {
    const std::int32_t result = entries_.streamOpen(stream_, filterId, nullptr, info, proc_);
    opened_ = result == RAS_RESULT_OK;
    return result;
}

std::int32_t Instance::section() { return entries_.streamSection(stream_, proc_); }

void Instance::read() const { entries_.streamRead(stream_, proc_); }

void Instance::close() {
    if (!opened_) return;
    // Cleared before the call, so an explicit close() followed by the destructor closes the stream
    // once.
    opened_ = false;
    entries_.streamClose(stream_, proc_);
}

}  // namespace raskit
