// JPEG files read and written through libjpeg's coefficient path (jpegtran's), without a
// pixel decoded: plain functions over records of counts and malloc'd buffers, which libjpeg's
// errors end by longjmp (no C++ object owning memory is alive across it). Every warning
// of libjpeg is an error, and nothing is printed. No Python here: quill._jpeg (jpeg.cpp)
// and the fuzz harness call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace quill_jpeg {

// What a call ends with.
enum Outcome { OK = 0, DAMAGED = 1, UNSUPPORTED = 2, NO_MEMORY = 3, TOO_MANY_PIXELS = 4 };

struct Scan {
    int count;
    int components[4]; // frame indices
    int ss, se, ah, al;
    unsigned restart, mcus_per_row; // the interval in force, and the scan's MCUs per row
};

struct Segment {
    int marker;
    size_t at, length; // in Read::marker_bytes
};

// Everything read of a file; the pointers are malloc'd (or point into the input).
struct Read {
    // frame
    int width, height, count, color_space, progressive, restart, restart_rows;
    long long pixels;
    int ids[4], h[4], v[4], tq[4], dc_slot[4], ac_slot[4];
    int rows[4], cols[4];
    int16_t *coefficients[4];
    // tables: quantisation (natural order) and Huffman (bits per length 1..16, values)
    int quant_defined[4];
    uint16_t quant[4][64];
    int huffman_defined[2][4];
    uint8_t huffman_bits[2][4][16];
    uint8_t huffman_values[2][4][256];
    int standard_tables; // every Huffman table is one of libjpeg's defaults
    // scans, APPn and COM segments, trailer
    Scan *scans;
    int scan_count;
    Segment *segments;
    int segment_count;
    uint8_t *marker_bytes;
    const uint8_t *trailer;
    size_t trailer_length;
};

// What write() codes: a frame, its tables, scan script and markers, and the coefficients.
struct Write {
    int width, height, count, color_space, restart, restart_rows, optimize, jfif;
    int ids[4], h[4], v[4], tq[4], dc_slot[4], ac_slot[4];
    int rows[4], cols[4];
    const int16_t *coefficients[4];
    int quant_defined[4];
    uint16_t quant[4][64];
    int huffman_defined[2][4]; // tables kept (optimize 0)
    uint8_t huffman_bits[2][4][16];
    uint8_t huffman_values[2][4][256];
    jpeg_scan_info *scans; // malloc'd
    int scan_count;
    const uint8_t **marker_data; // malloc'd; the data are the caller's
    size_t *marker_length;
    int *marker;
    int marker_count;
    const uint8_t *trailer;
    size_t trailer_length;
    // the file written (malloc'd)
    uint8_t *out;
    size_t out_size, out_capacity;
};

// Reads a file: fills `r` (all of it zeroed first) and returns OK, or frees what it had
// allocated and returns the failure (`r->pixels` is still the frame's pixel count). A frame of
// more than `max_pixels` pixels (when positive) gives TOO_MANY_PIXELS, and one whose first
// scan cannot fit in the data left DAMAGED, both before the coefficients are allocated; a
// file that libjpeg would not write back as it is (by write_file) gives UNSUPPORTED.
int read_file(const uint8_t *data, size_t size, long long max_pixels, Read *r);
void free_read(Read *r);

// Writes the file that `w` describes into w->out (malloc'd, w->out_size bytes); returns OK or
// the failure, with w->out freed. A `trial` checks the description alone (and writes nothing).
int write_file(Write *w, int trial);
// A description of `r` as it was read, to write it back (with optimal Huffman tables, or
// the file's own when `optimize` is 0); it points into `r`. Free it with free_write.
int write_of_read(const Read *r, Write *w, int optimize);
// Frees w's buffers (scans, markers, out).
void free_write(Write *w);

} // namespace quill_jpeg
