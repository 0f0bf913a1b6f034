/*
 * Formats one trace line printf-style and adds the newline itself, so callers pass none.
 */
#include "rashost/trace.h"

#include <cstdarg>

namespace rashost {

void Trace::line(const char* format, ...) const {
    if (to_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(to_, format, args);
    va_end(args);
    std::fputc('\n', to_);
}

}  // namespace rashost
