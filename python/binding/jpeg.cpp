// quill._jpeg: JPEG files read and written through libjpeg's coefficient path, the one
// jpegtran takes, without decoding a pixel (jpeg_io.h). read() gives a file's quantised
// coefficients, quantisation and Huffman tables, frame, scan script, APPn and COM segments
// and the bytes after EOI; write() codes coefficients with such a description. The GIL is
// released while libjpeg works; the Python layer (quill/command/jpeg.py) raises.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include "jpeg_io.h"

namespace nb = nanobind;
using namespace quill_jpeg;

namespace {

// Python's side: conversions to and from the records above, with the GIL held.

using Coefficients = nb::ndarray<nb::numpy, int16_t, nb::ndim<4>>;
using CoefficientsIn = nb::ndarray<const int16_t, nb::ndim<4>, nb::c_contig, nb::device::cpu>;
using Tables = nb::ndarray<nb::numpy, uint16_t, nb::ndim<3>>;
using TablesIn = nb::ndarray<const uint16_t, nb::ndim<3>, nb::c_contig, nb::device::cpu>;

nb::bytes bytes_of(const void *data, size_t size) {
    return nb::bytes(static_cast<const char *>(data), size);
}

// (outcome, pixels) on failure; (0, frame, components, quantisation tables, Huffman tables,
// scans, markers, trailer) on success, where frame = (width, height, colour space,
// progressive, restart interval, restart rows or 0), each component (id, h, v, quantisation slot,
// DC slot, AC slot), the tables an array (4, 8, 8) with a zero table for an undefined slot, the
// Huffman tables [(kind, slot, bits, values)], each scan (components, Ss, Se, Ah, Al), the
// markers [(marker, bytes)], the coefficients a list of (rows, columns, 8, 8) arrays, and
// whether every Huffman table is one of libjpeg's standard ones.
nb::tuple read_jpeg(nb::bytes data, long long max_pixels) {
    Read *r = static_cast<Read *>(std::malloc(sizeof(Read)));
    if (!r) return nb::make_tuple((int)NO_MEMORY, 0);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data.c_str());
    size_t size = data.size();
    int outcome;
    {
        nb::gil_scoped_release release;
        outcome = read_file(bytes, size, max_pixels, r);
    }
    if (outcome != OK) {
        long long pixels = r->pixels;
        std::free(r);
        return nb::make_tuple(outcome, pixels);
    }
    // The coefficients stay in their buffer, which the arrays share.
    int16_t *all = r->coefficients[0];
    nb::capsule owner(all, [](void *p) noexcept { std::free(p); });
    nb::list components, arrays, huffman, scans, markers;
    for (int c = 0; c < r->count; ++c) {
        components.append(
            nb::make_tuple(r->ids[c], r->h[c], r->v[c], r->tq[c], r->dc_slot[c], r->ac_slot[c]));
        size_t shape[4] = {(size_t)r->rows[c], (size_t)r->cols[c], 8, 8};
        arrays.append(Coefficients(r->coefficients[c], 4, shape, owner));
    }
    r->coefficients[0] = nullptr; // the arrays' now
    uint16_t *quant = static_cast<uint16_t *>(std::malloc(sizeof(r->quant)));
    if (!quant) {
        free_read(r);
        std::free(r);
        return nb::make_tuple((int)NO_MEMORY, 0);
    }
    std::memcpy(quant, r->quant, sizeof(r->quant));
    nb::capsule quant_owner(quant, [](void *p) noexcept { std::free(p); });
    size_t quant_shape[3] = {4, 8, 8};
    Tables tables(quant, 3, quant_shape, quant_owner);
    for (int kind = 0; kind < 2; ++kind) {
        for (int t = 0; t < 4; ++t) {
            if (!r->huffman_defined[kind][t]) continue;
            int n = 0;
            for (int k = 0; k < 16; ++k) n += r->huffman_bits[kind][t][k];
            huffman.append(nb::make_tuple(kind, t, bytes_of(r->huffman_bits[kind][t], 16),
                                          bytes_of(r->huffman_values[kind][t], n > 256 ? 256 : n)));
        }
    }
    for (int i = 0; i < r->scan_count; ++i) {
        const Scan &s = r->scans[i];
        nb::list members;
        for (int k = 0; k < s.count; ++k) members.append(s.components[k]);
        scans.append(nb::make_tuple(nb::tuple(members), s.ss, s.se, s.ah, s.al));
    }
    for (int i = 0; i < r->segment_count; ++i) {
        const Segment &s = r->segments[i];
        markers.append(nb::make_tuple(s.marker, bytes_of(r->marker_bytes + s.at, s.length)));
    }
    nb::tuple frame = nb::make_tuple(r->width, r->height, r->color_space, r->progressive != 0,
                                     r->restart, r->restart_rows);
    nb::bytes trailer = bytes_of(r->trailer, r->trailer_length);
    bool standard = r->standard_tables != 0;
    free_read(r);
    std::free(r);
    return nb::make_tuple((int)OK, frame, components, tables, huffman, scans, markers, trailer,
                          arrays, standard);
}

// (outcome, file bytes or None). The arguments are read()'s, the Huffman tables those
// kept when `optimize` is false, and `jfif` asks for libjpeg's JFIF header; the Python
// layer has checked the shapes against the frame.
nb::tuple write_jpeg(nb::tuple frame, nb::list components, TablesIn tables, nb::list huffman,
                     nb::list scans, nb::list markers, nb::bytes trailer, nb::list arrays,
                     bool optimize, bool jfif) {
    Write *w = static_cast<Write *>(std::calloc(1, sizeof(Write)));
    if (!w) return nb::make_tuple((int)NO_MEMORY, nb::none());
    w->width = nb::cast<int>(frame[0]);
    w->height = nb::cast<int>(frame[1]);
    w->color_space = nb::cast<int>(frame[2]);
    w->restart = nb::cast<int>(frame[4]);
    w->restart_rows = nb::cast<int>(frame[5]);
    w->optimize = optimize;
    w->jfif = jfif;
    w->count = (int)components.size();
    int failed = w->count < 1 || w->count > 4 || arrays.size() != components.size() ||
                 tables.shape(0) > 4 || tables.shape(1) != 8 || tables.shape(2) != 8;
    for (int c = 0; !failed && c < w->count; ++c) {
        nb::tuple comp = nb::cast<nb::tuple>(components[c]);
        w->ids[c] = nb::cast<int>(comp[0]);
        w->h[c] = nb::cast<int>(comp[1]);
        w->v[c] = nb::cast<int>(comp[2]);
        w->tq[c] = nb::cast<int>(comp[3]);
        w->dc_slot[c] = nb::cast<int>(comp[4]);
        w->ac_slot[c] = nb::cast<int>(comp[5]);
        CoefficientsIn a = nb::cast<CoefficientsIn>(arrays[c]);
        failed = a.shape(2) != 8 || a.shape(3) != 8 || w->h[c] < 1 || w->v[c] < 1 || w->tq[c] < 0 ||
                 w->tq[c] >= (int)tables.shape(0);
        w->rows[c] = (int)a.shape(0);
        w->cols[c] = (int)a.shape(1);
        w->coefficients[c] = a.data();
    }
    for (size_t t = 0; !failed && t < tables.shape(0); ++t) {
        int any = 0;
        for (int k = 0; k < 64; ++k) any |= w->quant[t][k] = tables.data()[t * 64 + k];
        w->quant_defined[t] = any != 0;
    }
    for (size_t i = 0; !failed && !optimize && i < huffman.size(); ++i) {
        nb::tuple t = nb::cast<nb::tuple>(huffman[i]);
        int kind = nb::cast<int>(t[0]), slot = nb::cast<int>(t[1]);
        nb::bytes bits = nb::cast<nb::bytes>(t[2]), values = nb::cast<nb::bytes>(t[3]);
        failed = kind < 0 || kind > 1 || slot < 0 || slot > 3 || bits.size() != 16 ||
                 values.size() > 256;
        if (failed) break;
        w->huffman_defined[kind][slot] = 1;
        std::memcpy(w->huffman_bits[kind][slot], bits.c_str(), 16);
        std::memcpy(w->huffman_values[kind][slot], values.c_str(), values.size());
    }
    w->scan_count = (int)scans.size();
    w->marker_count = (int)markers.size();
    w->scans = static_cast<jpeg_scan_info *>(std::calloc(scans.size() + 1, sizeof(jpeg_scan_info)));
    w->marker = static_cast<int *>(std::calloc(markers.size() + 1, sizeof(int)));
    w->marker_length = static_cast<size_t *>(std::calloc(markers.size() + 1, sizeof(size_t)));
    w->marker_data =
        static_cast<const uint8_t **>(std::calloc(markers.size() + 1, sizeof(uint8_t *)));
    if (!w->scans || !w->marker || !w->marker_length || !w->marker_data) {
        free_write(w);
        std::free(w);
        return nb::make_tuple((int)NO_MEMORY, nb::none());
    }
    for (int i = 0; !failed && i < w->scan_count; ++i) {
        nb::tuple s = nb::cast<nb::tuple>(scans[i]);
        nb::tuple members = nb::cast<nb::tuple>(s[0]);
        jpeg_scan_info &out = w->scans[i];
        out.comps_in_scan = (int)members.size();
        failed = out.comps_in_scan < 1 || out.comps_in_scan > 4;
        for (int k = 0; !failed && k < out.comps_in_scan; ++k)
            out.component_index[k] = nb::cast<int>(members[k]);
        out.Ss = nb::cast<int>(s[1]);
        out.Se = nb::cast<int>(s[2]);
        out.Ah = nb::cast<int>(s[3]);
        out.Al = nb::cast<int>(s[4]);
    }
    for (int i = 0; !failed && i < w->marker_count; ++i) {
        nb::tuple m = nb::cast<nb::tuple>(markers[i]);
        nb::bytes body = nb::cast<nb::bytes>(m[1]);
        w->marker[i] = nb::cast<int>(m[0]);
        w->marker_data[i] = reinterpret_cast<const uint8_t *>(body.c_str());
        w->marker_length[i] = body.size();
        failed = body.size() > 65533;
    }
    w->trailer = reinterpret_cast<const uint8_t *>(trailer.c_str());
    w->trailer_length = trailer.size();
    int outcome = DAMAGED;
    if (!failed) {
        nb::gil_scoped_release release;
        outcome = write_file(w, 0);
    }
    nb::object out = nb::none();
    if (outcome == OK) out = bytes_of(w->out, w->out_size);
    free_write(w);
    std::free(w);
    return nb::make_tuple(outcome, out);
}

} // namespace

NB_MODULE(_jpeg, m) {
    m.doc() = "JPEG files read and written through libjpeg's coefficient path.";
    m.def("read", &read_jpeg, nb::arg("data"), nb::arg("max_pixels"));
    m.def("write", &write_jpeg, nb::arg("frame"), nb::arg("components"), nb::arg("tables"),
          nb::arg("huffman"), nb::arg("scans"), nb::arg("markers"), nb::arg("trailer"),
          nb::arg("arrays"), nb::arg("optimize"), nb::arg("jfif"));
    m.attr("libjpeg_version") = JPEG_LIB_VERSION;
}
