// --trace: every host call the module makes, one a line, to the stream chosen at start.
#pragma once

#include <cstdio>

namespace rashost {

// Where trace lines go; null (the default) turns tracing off.
void set_trace(std::FILE* to);
bool tracing();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rashost
