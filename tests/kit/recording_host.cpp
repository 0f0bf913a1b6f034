/*
 * Records what a module asks of and tells its host as text entries in a log. A Stream logs its
 * calls through the observer hook, while Host's static callbacks recover the Host from user1 and
 * append their own entries, so the order across both is kept when they share one Log. attach() has
 * to run before the module makes output calls, because it sets the routines, the user values and
 * the proc that on_scan_line reads. Session joins the two: construct it, then call open, section
 * and read_all, which stops on the finished flag that on_progress sets.
 */
#include "tests/kit/recording_host.h"

#include <cstdio>
#include <cstring>

namespace testkit {

namespace {
int kUser2Tag;  // its address is the user2 value every routine must receive

const raskit::Entries& linked() {
    static const raskit::Entries entries = raskit::linked_entries();
    return entries;
}
}  // namespace

std::string hex(const std::uint8_t* data, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", data[i]);
        s += b;
    }
    return s;
}

// ---- Stream --------------------------------------------------------------------------------
Stream::Stream(Bytes d, std::string name, Log* log)
    : MemoryStream(nullptr, 0), bytes_(std::move(d)), name_(std::move(name)), log_(log) {
    // The base is constructed before bytes_ exists, so it starts with an empty view and is pointed
    // at the owned bytes here, after the move.
    data = bytes_.data();
    size = static_cast<std::uint32_t>(bytes_.size());
    observer = &Stream::log_call;
    observerContext = this;
}

// For a stream named a, a Read of 128 that stores 10 bytes is logged as "Read(a) 128 -> 10".
void Stream::log_call(void* self, const StreamCall& c) {
    const Stream& s = *static_cast<const Stream*>(self);
    const std::string who = "(" + s.name_ + ") ";
    switch (c.kind) {
        case StreamCall::Read:
            s.log_->push_back("Read" + who + std::to_string(c.asked) + " -> " +
                              std::to_string(c.answered));
            break;
        case StreamCall::Seek:
            // The call record carries the mode unsigned; the cast back logs a negative mode with
            // its sign.
            s.log_->push_back("Seek" + who + std::to_string(static_cast<std::int32_t>(c.asked)) +
                              " " + std::to_string(c.answered));
            break;
        case StreamCall::Tell:
            s.log_->push_back("Tell" + who + "-> " +
                              (c.failed ? std::string("fail") : std::to_string(c.answered)));
            break;
    }
}

// ---- Output routines -----------------------------------------------------------------------
Host::Host() {
    progress = [](std::int32_t code, int) { return code; };
}

Host& Host::self(void* user1, void* user2) {
    Host& h = *static_cast<Host*>(user1);
    // A wrong user2 becomes an extra log entry, so a comparison of the whole log fails; user1 must
    // already point to a Host.
    if (user2 != &kUser2Tag) h.log.push_back("WRONG USER VALUES");
    return h;
}

void Host::install(RasProc* p) {
    void* where = nullptr;
    VwLocalUp(this, &where, p);
    attach(p);
}

void Host::attach(RasProc* p) {
    proc = p;
    VwSetSoRtn(SO_PROGRESS, reinterpret_cast<SORoutine>(&on_progress), p);
    VwSetSoRtn(SO_SECTIONKIND, reinterpret_cast<SORoutine>(&on_section_kind), p);
    VwSetSoRtn(SO_DESCRIBEBITMAP, reinterpret_cast<SORoutine>(&on_describe), p);
    VwSetSoRtn(SO_PALETTEBEGIN, reinterpret_cast<SORoutine>(&on_palette_begin), p);
    VwSetSoRtn(SO_PALETTEENTRY, reinterpret_cast<SORoutine>(&on_palette_entry), p);
    VwSetSoRtn(SO_PALETTEEND, reinterpret_cast<SORoutine>(&on_palette_end), p);
    VwSetSoRtn(SO_SCANLINE, reinterpret_cast<SORoutine>(&on_scan_line), p);
    VwSetUser(this, &kUser2Tag, p);
}

std::int32_t Host::on_progress(std::int32_t code, std::int32_t zero, void* u1, void* u2) {
    Host& h = self(u1, u2);
    // The callback sees the count from before this call: 0 for the first scan line, 1 for the
    // second.
    const std::int32_t answer = h.progress(code, h.scanLines);
    if (code == SOPROG_SCANLINE) ++h.scanLines;
    if (code == SOPROG_FINISHED) h.finished = true;
    h.log.push_back("SOProgress " + std::to_string(code) + " " + std::to_string(zero) + " -> " +
                    std::to_string(answer));
    return answer;
}

void Host::on_section_kind(std::int32_t a, std::int32_t b, std::int32_t c, void* u1, void* u2) {
    self(u1, u2).log.push_back("SOSectionKind " + std::to_string(a) + " " + std::to_string(b) +
                               " " + std::to_string(c));
}

void Host::on_describe(const BitmapDescription* d, void* u1, void* u2) {
    Host& h = self(u1, u2);
    h.words.resize(18);
    // The copy needs the description to fit in the 18 words, 72 bytes.
    std::memcpy(h.words.data(), d, sizeof *d);
    std::string s = "SODescribeBitmap";
    for (std::uint32_t w : h.words) s += " " + std::to_string(w);
    h.log.push_back(s);
}

void Host::on_palette_begin(void* u1, void* u2) { self(u1, u2).log.push_back("SOPaletteBegin"); }

void Host::on_palette_entry(std::int32_t r, std::int32_t g, std::int32_t b, void* u1, void* u2) {
    Host& h = self(u1, u2);
    h.palette.push_back(
        {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
    h.log.push_back("SOPaletteEntry " + std::to_string(r) + " " + std::to_string(g) + " " +
                    std::to_string(b));
}

void Host::on_palette_end(void* u1, void* u2) { self(u1, u2).log.push_back("SOPaletteEnd"); }

void Host::on_scan_line(const std::uint8_t* line, void* u1, void* u2) {
    Host& h = self(u1, u2);
    if (line != h.proc->lineBuf) h.log.push_back("SCAN LINE NOT FROM lineBuf");
    const std::size_t n = h.proc->rowBytes;
    // The bytes past the row must keep the zero the buffer was allocated with.
    for (std::size_t i = n; i < h.proc->lineBytes; ++i)
        if (line[i] != 0) h.log.push_back("SCAN LINE PAD NOT ZERO");
    // The rows are copied out, since line points into the instance's buffer and not into storage
    // the Host owns.
    h.lines.emplace_back(line, line + n);
    h.wholeLines.emplace_back(line, line + h.proc->lineBytes);
    h.log.push_back(h.logLines ? "SOScanLine " + hex(line, n) : "SOScanLine");
}

Bytes Host::all_bytes() const {
    Bytes all;
    for (const Bytes& l : lines) all.insert(all.end(), l.begin(), l.end());
    return all;
}

// ---- Sessions --------------------------------------------------------------------------------
Session::Session(Host& h, Stream& s)
    : host(h), stream(s), instance(linked(), s.host()), proc(instance.proc()) {
    // The routines are attached before open() can make the module call them; without a proc there
    // is nothing to attach to.
    if (proc != nullptr) host.attach(proc);
}

std::int32_t Session::open(FormatInfo* info) { return instance.open(RAS_FILTER_ID, info); }

std::int32_t Session::section() { return instance.section(); }

int Session::read_all(int maxCalls) {
    int calls = 0;
    // The cap ends the loop when SOPROG_FINISHED never comes. The flag is not reset here, so with
    // a Host that has already heard it no calls are made and the result is 0.
    while (!host.finished && calls < maxCalls) {
        instance.read();
        ++calls;
    }
    return calls;
}

}  // namespace testkit
