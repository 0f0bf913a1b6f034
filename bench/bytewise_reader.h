// The reader as the format describes it, one input byte at a time: 128-byte refills, a row
// assembled byte by byte, the run decoder's four states stepped per byte. The benchmarks run it
// beside the module as the baseline the module's span-at-a-time loops must not fall below.
#pragma once

#include <cstdint>
#include <cstring>

#include "razaz_izu.h"

namespace bench {

struct BytewiseReader {
    HostStream* stream;
    std::uint32_t rowBytes;
    bool byteRun;
    SOScanLineFn scanLine;
    SOProgressFn progress;
    std::uint8_t inBuf[128];
    std::uint8_t* lineBuf;

    // Reads from where the stream stands to the end of the data.
    void read_all() {
        std::int32_t bufPos = 0, bufCount = 0;
        std::uint32_t linePos = 0;
        enum : std::uint8_t { LITERAL, WANT_COUNT, WANT_VALUE } state = LITERAL;
        std::uint8_t count = 0;
        auto write = [&](std::uint8_t b) {
            lineBuf[linePos++] = b;
            if (linePos == rowBytes) {
                scanLine(lineBuf, nullptr, nullptr);
                progress(SOPROG_SCANLINE, 0, nullptr, nullptr);
                linePos = 0;
            }
        };
        for (;;) {
            if (bufCount <= 0) {
                std::uint32_t got = 0;
                stream->Read(stream, inBuf, 128, &got);
                bufCount = static_cast<std::int16_t>(got & 0xFFFF);
                bufPos = 0;
                if (bufCount == 0) break;
            }
            const std::uint8_t b = inBuf[bufPos++];
            --bufCount;
            if (!byteRun) {
                write(b);
                continue;
            }
            switch (state) {
                case LITERAL:
                    if (b == RAS_BYTE_RUN_ESCAPE)
                        state = WANT_COUNT;
                    else
                        write(b);
                    break;
                case WANT_COUNT:
                    if (b == 0) {
                        state = LITERAL;
                        write(RAS_BYTE_RUN_ESCAPE);
                    } else {
                        count = b;
                        state = WANT_VALUE;
                    }
                    break;
                case WANT_VALUE:
                    for (int k = 0; k <= count; ++k) write(b);
                    state = LITERAL;
                    break;
            }
        }
        if (linePos != 0) scanLine(lineBuf, nullptr, nullptr);
        progress(SOPROG_ENDOFDATA, 0, nullptr, nullptr);
        progress(SOPROG_FINISHED, 0, nullptr, nullptr);
    }
};

}  // namespace bench
