// The instance's table of host output routines, and the module's typed calls into it.
#pragma once

#include <cstdint>

#include "filter/instance.h"

namespace razaz {

// The table slot of an accepted routine id, or -1 for an id the table has no place for.
constexpr int routine_slot(std::int16_t id) {
    if (id < 1 || id > 150 || id == 119 || id == 120) return -1;
    return id < 119 ? id - 1 : id - 3;
}
static_assert(routine_slot(150) == kRoutineSlots - 1);

// Each routine is stored as the generic SORoutine and called here through its own signature.
template <typename Fn>
Fn routine(const RasProc& proc, std::int16_t id) {
    return reinterpret_cast<Fn>(proc.routines[routine_slot(id)]);
}

// Returns the host's answer; its low 16 bits equal to SOPROG_STOP ask the reader to stop.
inline std::int32_t so_progress(const RasProc& p, std::int32_t code) {
    return routine<SOProgressFn>(p, SO_PROGRESS)(code, 0, p.user1, p.user2);
}
inline void so_section_kind(const RasProc& p) {
    routine<SOSectionKindFn>(p, SO_SECTIONKIND)(4, 0, 0, p.user1, p.user2);
}
inline void so_describe_bitmap(const RasProc& p, const BitmapDescription& d) {
    routine<SODescribeBitmapFn>(p, SO_DESCRIBEBITMAP)(&d, p.user1, p.user2);
}
inline void so_palette_begin(const RasProc& p) {
    routine<SOPaletteBeginFn>(p, SO_PALETTEBEGIN)(p.user1, p.user2);
}
inline void so_palette_entry(const RasProc& p, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    routine<SOPaletteEntryFn>(p, SO_PALETTEENTRY)(r, g, b, p.user1, p.user2);
}
inline void so_palette_end(const RasProc& p) {
    routine<SOPaletteEndFn>(p, SO_PALETTEEND)(p.user1, p.user2);
}
inline void so_scan_line(const RasProc& p) {
    routine<SOScanLineFn>(p, SO_SCANLINE)(p.lineBuf, p.user1, p.user2);
}

}  // namespace razaz
