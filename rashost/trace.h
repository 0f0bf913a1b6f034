// --trace: every host call the module makes, one a line. A conversion's caller owns the
// setting: a Trace names the stream its lines go to, and an empty one (the default) writes
// nothing and costs a test of one pointer where a line would be written.
#pragma once

#include <cstdio>

namespace rashost {

class Trace {
public:
    Trace() = default;
    explicit Trace(std::FILE* to) : to_(to) {}

    bool on() const { return to_ != nullptr; }
    // One line; nothing when the trace is off.
    void line(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    std::FILE* to_ = nullptr;
};

}  // namespace rashost
