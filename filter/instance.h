// The instance record's layout facts and the module-internal helpers around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter/razaz_izu.h"

static_assert(sizeof(void*) == 8, "the instance layout is that of a 64-bit host");

// The reading state: 32 bytes, field by field.
static_assert(sizeof(RasReadState) == 32);
static_assert(offsetof(RasReadState, resumePos) == 0);
static_assert(offsetof(RasReadState, bufPos) == 4);
static_assert(offsetof(RasReadState, bufCount) == 8);
static_assert(offsetof(RasReadState, inBuf) == 16);
static_assert(offsetof(RasReadState, rleState) == 24);
static_assert(offsetof(RasReadState, rleValue) == 25);
static_assert(offsetof(RasReadState, rleCount) == 26);
static_assert(offsetof(RasProc, state) == 0);

// The own data area runs from the record's start up to the routine table: this is what
// VwStreamOpen clears and what VwGetInfo reports.
inline constexpr std::uint16_t kOwnDataBytes = offsetof(RasProc, routines);
static_assert(kOwnDataBytes == 136);
static_assert(offsetof(RasProc, endOfData) + sizeof(std::int16_t) <= kOwnDataBytes);
static_assert(sizeof(RasHeader) == 32);
static_assert(sizeof(BitmapDescription) == 72);
static_assert(offsetof(FormatInfo, formatName) == 24);

// The filter id as RasOverlayId holds it.
std::uint16_t ras_filter_id();
