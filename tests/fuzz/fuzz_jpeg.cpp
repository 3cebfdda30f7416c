// Fuzzes the libjpeg side of quill._jpeg (python/binding/jpeg_io.cpp) on arbitrary files.
//
// Input: a file (the seeds are small JPEG files of each kind that quill writes).
// Checks: reading ends in one of its outcomes, with every buffer freed on failure (the leak
// checker sees the rest); a file that was read is written back, with libjpeg's optimal
// tables and, when it has them, its own ones, and the file written reads back with the same
// frame, components, scan script, markers, trailer and coefficients.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "jpeg_io.h"

using namespace quill_jpeg;

namespace {

constexpr long long MAX_PIXELS = 1 << 22;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_same(const Read &a, const Read &b) {
    check(a.width == b.width && a.height == b.height && a.count == b.count);
    check(a.color_space == b.color_space && a.progressive == b.progressive);
    check(a.scan_count == b.scan_count && a.segment_count == b.segment_count);
    check(a.trailer_length == b.trailer_length &&
          (a.trailer_length == 0 || std::memcmp(a.trailer, b.trailer, a.trailer_length) == 0));
    for (int c = 0; c < a.count; ++c) {
        check(a.ids[c] == b.ids[c] && a.h[c] == b.h[c] && a.v[c] == b.v[c] && a.tq[c] == b.tq[c]);
        check(a.rows[c] == b.rows[c] && a.cols[c] == b.cols[c]);
        size_t n = (size_t)a.rows[c] * a.cols[c] * 64;
        check(std::memcmp(a.coefficients[c], b.coefficients[c], n * sizeof(int16_t)) == 0);
        check(std::memcmp(a.quant[a.tq[c]], b.quant[b.tq[c]], sizeof(a.quant[0])) == 0);
    }
    for (int i = 0; i < a.scan_count; ++i) {
        const Scan &x = a.scans[i], &y = b.scans[i];
        check(x.count == y.count && x.ss == y.ss && x.se == y.se && x.ah == y.ah && x.al == y.al);
        for (int k = 0; k < x.count; ++k) check(x.components[k] == y.components[k]);
    }
    for (int i = 0; i < a.segment_count; ++i) {
        const Segment &x = a.segments[i], &y = b.segments[i];
        check(x.marker == y.marker && x.length == y.length);
        check(std::memcmp(a.marker_bytes + x.at, b.marker_bytes + y.at, x.length) == 0);
    }
}

// Writes `r` back and reads the file written; false when the memory ran out.
void write_back(const Read &r, int optimize) {
    Write w;
    int outcome = write_of_read(&r, &w, optimize);
    if (outcome == OK) outcome = write_file(&w, 0);
    check(outcome == OK || outcome == NO_MEMORY);
    if (outcome == OK) {
        Read again;
        int read = read_file(w.out, w.out_size, 0, &again);
        check(read == OK || read == NO_MEMORY);
        if (read == OK) check_same(r, again);
        free_read(&again);
    }
    free_write(&w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Read r;
    int outcome = read_file(data, size, MAX_PIXELS, &r);
    check(outcome >= OK && outcome <= TOO_MANY_PIXELS);
    if (outcome != OK) return 0;
    write_back(r, 1);
    // the file's own Huffman tables, as quill writes a sequential file that has only
    // libjpeg's standard ones
    if (!r.progressive && r.standard_tables) write_back(r, 0);
    free_read(&r);
    return 0;
}
