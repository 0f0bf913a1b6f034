#include "rashost/trace.h"

#include <cstdarg>

namespace rashost {

namespace {
std::FILE* gTrace = nullptr;
}

void set_trace(std::FILE* to) { gTrace = to; }

bool tracing() { return gTrace != nullptr; }

void trace(const char* format, ...) {
    if (gTrace == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(gTrace, format, args);
    va_end(args);
    std::fputc('\n', gTrace);
}

}  // namespace rashost
