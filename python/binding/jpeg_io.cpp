// libjpeg's side of quill._jpeg: see jpeg_io.h.
#include "jpeg_io.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

namespace quill_jpeg {
namespace {

constexpr int MAX_SCANS = 1000; // far more than any encoder writes

// The natural (row-major) index of each zig-zag position.
constexpr int NATURAL_ORDER[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int outcome;
};

int outcome_of(int code) {
    switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: // the memory manager's limit
        return NO_MEMORY;
    case JERR_SOF_UNSUPPORTED:
    case JERR_BAD_PRECISION:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_MISMATCHED_QUANT_TABLE:
        return UNSUPPORTED;
    default:
        return DAMAGED;
    }
}

[[noreturn]] void end_call(j_common_ptr info, int outcome) {
    ErrorManager *err = reinterpret_cast<ErrorManager *>(info->err);
    if (err->outcome == OK) err->outcome = outcome;
    std::longjmp(err->jump, 1);
}

[[noreturn]] void error_exit(j_common_ptr info) {
    end_call(info, outcome_of(info->err->msg_code));
}

// A warning (level −1) says that the data is corrupt: the file is refused. Trace messages
// (levels 0 and up) are dropped.
void emit_message(j_common_ptr info, int level) {
    if (level < 0) end_call(info, DAMAGED);
}

void output_message(j_common_ptr) {}

void use_error_manager(ErrorManager *err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = error_exit;
    err->pub.emit_message = emit_message;
    err->pub.output_message = output_message;
    err->outcome = OK;
}

struct ScanMonitor {
    jpeg_progress_mgr pub;
    Read *read;
    int last_scan;
};

// Called before each piece of input that libjpeg consumes: a new scan number means that
// a new scan header has just been read. Each component's table slots are those of its
// last scan that used them (progressive scans use DC or AC tables only).
void note_scan(j_common_ptr common) {
    j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
    ScanMonitor *monitor = reinterpret_cast<ScanMonitor *>(info->progress);
    Read *r = monitor->read;
    if (info->input_scan_number == monitor->last_scan) return;
    monitor->last_scan = info->input_scan_number;
    if (r->scan_count == MAX_SCANS) end_call(common, DAMAGED);
    Scan &s = r->scans[r->scan_count++];
    s.count = info->comps_in_scan;
    s.ss = info->Ss;
    s.se = info->Se;
    s.ah = info->Ah;
    s.al = info->Al;
    s.restart = info->restart_interval;
    s.mcus_per_row = info->MCUs_per_row;
    for (int i = 0; i < s.count; ++i) {
        jpeg_component_info *c = info->cur_comp_info[i];
        s.components[i] = c->component_index;
        if (!info->progressive_mode || (s.ss == 0 && s.ah == 0))
            r->dc_slot[c->component_index] = c->dc_tbl_no;
        if (!info->progressive_mode || s.ss > 0) r->ac_slot[c->component_index] = c->ac_tbl_no;
    }
}

long long ceil_div(long long a, long long b) {
    return (a + b - 1) / b;
}

// The fewest bytes that the entropy-coded data of the scan just read, and the EOI marker
// after it, can take: every Huffman code has a bit at least. A block of a sequential scan
// codes a DC difference and an end of block (or AC coefficients), 2 bits; one of a DC scan
// of a progressive file 1 bit; an AC scan codes at least one end-of-band run (at most
// 32767 blocks) or coefficient a bit. Each restart interval ends on a byte, and a marker
// separates it from the next.
long long least_scan_bytes(j_decompress_ptr info) {
    int hmax = info->max_h_samp_factor, vmax = info->max_v_samp_factor;
    long long blocks = 0, units = 0;
    if (info->comps_in_scan == 1) {
        jpeg_component_info *c = info->cur_comp_info[0];
        long long w = ceil_div(ceil_div((long long)info->image_width * c->h_samp_factor, hmax), 8);
        long long h = ceil_div(ceil_div((long long)info->image_height * c->v_samp_factor, vmax), 8);
        blocks = units = w * h;
    } else {
        units = ceil_div(info->image_width, 8LL * hmax) * ceil_div(info->image_height, 8LL * vmax);
        for (int i = 0; i < info->comps_in_scan; ++i)
            blocks += units * info->cur_comp_info[i]->h_samp_factor *
                      info->cur_comp_info[i]->v_samp_factor;
    }
    long long bits;
    if (!info->progressive_mode)
        bits = 2 * blocks;
    else if (info->Ss == 0)
        bits = blocks;
    else
        bits = ceil_div(blocks, 32767);
    long long intervals = info->restart_interval ? ceil_div(units, info->restart_interval) : 1;
    long long bytes = ceil_div(bits, 8);
    if (bytes < intervals) bytes = intervals;
    return bytes + 2 * (intervals - 1) + 2;
}

// The restart interval of every scan: one number of MCUs, or one number of MCU rows
// (libjpeg's restart_in_rows, which gives each scan its own interval); otherwise the
// first scan's interval.
void restart_of(Read *r) {
    int constant = 1, rows = -1;
    for (int i = 0; i < r->scan_count; ++i) {
        const Scan &s = r->scans[i];
        constant &= s.restart == r->scans[0].restart;
        unsigned n = s.mcus_per_row ? s.restart / s.mcus_per_row : 0;
        int fits = n > 0 && (s.restart == n * s.mcus_per_row ||
                             (s.restart == 65535 && n * s.mcus_per_row >= 65535));
        if (i == 0) rows = fits ? (int)n : 0;
        if (!fits || (int)n != rows) rows = 0;
    }
    r->restart = r->scan_count ? (int)r->scans[0].restart : 0;
    r->restart_rows = constant ? 0 : rows;
}

void copy_markers(j_decompress_ptr info, Read *r) {
    size_t total = 0;
    int count = 0;
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        total += m->data_length;
        ++count;
    }
    r->segments = static_cast<Segment *>(std::malloc(sizeof(Segment) * (count + 1)));
    r->marker_bytes = static_cast<uint8_t *>(std::malloc(total + 1));
    if (!r->segments || !r->marker_bytes) end_call(reinterpret_cast<j_common_ptr>(info), NO_MEMORY);
    size_t at = 0;
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        Segment &s = r->segments[r->segment_count++];
        s.marker = m->marker;
        s.at = at;
        s.length = m->data_length;
        if (m->data_length) std::memcpy(r->marker_bytes + at, m->data, m->data_length);
        at += m->data_length;
    }
}

void copy_coefficients(j_decompress_ptr info, jvirt_barray_ptr *arrays, Read *r) {
    size_t total = 0;
    for (int c = 0; c < r->count; ++c) total += (size_t)r->rows[c] * r->cols[c] * 64;
    int16_t *all = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * (total ? total : 1)));
    if (!all) end_call(reinterpret_cast<j_common_ptr>(info), NO_MEMORY);
    r->coefficients[0] = all;
    for (int c = 0; c < r->count; ++c) {
        int16_t *out = r->coefficients[c];
        for (int row = 0; row < r->rows[c]; ++row) {
            JBLOCKARRAY blocks = (*info->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(info), arrays[c], (JDIMENSION)row, 1, FALSE);
            std::memcpy(out, blocks[0], sizeof(JBLOCK) * r->cols[c]);
            out += (size_t)r->cols[c] * 64;
        }
        if (c + 1 < r->count) r->coefficients[c + 1] = out;
    }
    // The DCT of 8-bit samples gives DC values in -1024..1023 and AC values in -1023..1023
    // (quantised by steps of 1 at least), and the scans give a coefficient only in their
    // bands, in multiples of 2^Al for the lowest Al that reached it. Others come from
    // corrupt data (libjpeg's decoder places a run that passes the band's end), and libjpeg
    // would not code them again.
    int outside = 0;
    for (int c = 0; c < r->count; ++c) {
        int mask[64]; // low bits that must be 0, or −1 when no scan reached the coefficient
        for (int k = 0; k < 64; ++k) mask[k] = -1;
        for (int i = 0; i < r->scan_count; ++i) {
            const Scan &scan = r->scans[i];
            for (int m = 0; m < scan.count; ++m) {
                if (scan.components[m] != c) continue;
                for (int k = scan.ss; k <= scan.se && k < 64; ++k) {
                    int natural = NATURAL_ORDER[k], low = (1 << scan.al) - 1;
                    mask[natural] = mask[natural] == -1 ? low : (mask[natural] & low);
                }
            }
        }
        const int16_t *at = r->coefficients[c];
        for (size_t b = 0; b < (size_t)r->rows[c] * r->cols[c]; ++b, at += 64) {
            outside |= at[0] < -1024 || at[0] > 1023;
            for (int k = 1; k < 64; ++k) outside |= at[k] < -1023 || at[k] > 1023;
            for (int k = 0; k < 64; ++k) outside |= (at[k] & mask[k]) != 0;
        }
    }
    if (outside) end_call(reinterpret_cast<j_common_ptr>(info), DAMAGED);
}

// The decoder's part of read(); `info` and `r` live in the caller's frame.
void read_with(j_decompress_ptr info, const uint8_t *data, size_t size, long long max_pixels,
               Read *r, ScanMonitor *monitor) {
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, (unsigned long)size);
    jpeg_save_markers(info, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(info, JPEG_APP0 + i, 0xFFFF);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) end_call((j_common_ptr)info, DAMAGED);
    // (libjpeg reads up to 10 components; quill writes grey, colour and CMYK files)
    if (info->arith_code || info->data_precision != 8 || info->num_components > 4)
        end_call((j_common_ptr)info, UNSUPPORTED);
    r->width = (int)info->image_width;
    r->height = (int)info->image_height;
    r->pixels = (long long)info->image_width * info->image_height;
    if (max_pixels > 0 && r->pixels > max_pixels) end_call((j_common_ptr)info, TOO_MANY_PIXELS);
    // Refused before the coefficients are allocated when the data left cannot hold the
    // first scan (the others need more).
    if ((long long)info->src->bytes_in_buffer < least_scan_bytes(info))
        end_call((j_common_ptr)info, DAMAGED);
    r->count = info->num_components;
    r->color_space = info->jpeg_color_space;
    r->progressive = info->progressive_mode;
    for (int c = 0; c < r->count; ++c) {
        jpeg_component_info *comp = &info->comp_info[c];
        r->ids[c] = comp->component_id;
        r->h[c] = comp->h_samp_factor;
        r->v[c] = comp->v_samp_factor;
        // A frame may name a table slot past the four there are (libjpeg checks it only
        // for the components of a scan it decodes).
        if (comp->quant_tbl_no < 0 || comp->quant_tbl_no >= NUM_QUANT_TBLS)
            end_call((j_common_ptr)info, DAMAGED);
        r->tq[c] = comp->quant_tbl_no;
        r->rows[c] = (int)comp->height_in_blocks;
        r->cols[c] = (int)comp->width_in_blocks;
    }
    r->scans = static_cast<Scan *>(std::malloc(sizeof(Scan) * MAX_SCANS));
    if (!r->scans) end_call((j_common_ptr)info, NO_MEMORY);
    monitor->pub.progress_monitor = note_scan;
    monitor->read = r;
    monitor->last_scan = 0;
    info->progress = &monitor->pub;
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(info);
    if (!arrays) end_call((j_common_ptr)info, DAMAGED);
    // The tables that each component's coefficients were quantised with (libjpeg keeps a
    // copy from its first scan); a slot defined again later cannot be written back.
    for (int c = 0; c < r->count; ++c) {
        JQUANT_TBL *used = info->comp_info[c].quant_table, *slot = info->quant_tbl_ptrs[r->tq[c]];
        if (!used || !slot ||
            std::memcmp(used->quantval, slot->quantval, sizeof(used->quantval)) != 0)
            end_call((j_common_ptr)info, UNSUPPORTED);
    }
    for (int t = 0; t < 4; ++t) {
        JQUANT_TBL *q = info->quant_tbl_ptrs[t];
        r->quant_defined[t] = q != nullptr;
        for (int k = 0; k < 64; ++k) r->quant[t][k] = q ? (uint16_t)q->quantval[k] : 0;
        for (int kind = 0; kind < 2; ++kind) {
            JHUFF_TBL *table = kind ? info->ac_huff_tbl_ptrs[t] : info->dc_huff_tbl_ptrs[t];
            r->huffman_defined[kind][t] = table != nullptr;
            if (!table) continue;
            std::memcpy(r->huffman_bits[kind][t], table->bits + 1, 16);
            std::memcpy(r->huffman_values[kind][t], table->huffval, 256);
        }
    }
    restart_of(r);
    copy_markers(info, r);
    copy_coefficients(info, arrays, r);
    r->trailer = info->src->next_input_byte;
    r->trailer_length = info->src->bytes_in_buffer;
}

} // namespace

void free_read(Read *r) {
    std::free(r->coefficients[0]);
    std::free(r->scans);
    std::free(r->segments);
    std::free(r->marker_bytes);
    r->coefficients[0] = nullptr;
    r->scans = nullptr;
    r->segments = nullptr;
    r->marker_bytes = nullptr;
}

namespace {

// Whether every Huffman table of `r` is one of the standard tables that libjpeg writes
// when it does not optimise (those code every symbol of 8-bit data).
void note_standard_tables(Read *r) {
    jpeg_compress_struct info;
    ErrorManager err;
    std::memset(&info, 0, sizeof(info));
    use_error_manager(&err);
    info.err = &err.pub;
    r->standard_tables = 0;
    if (setjmp(err.jump) == 0) {
        jpeg_create_compress(&info);
        info.in_color_space = JCS_YCbCr;
        info.input_components = 3;
        jpeg_set_defaults(&info);
        int standard = 1;
        for (int kind = 0; kind < 2; ++kind) {
            for (int t = 0; t < 4; ++t) {
                if (!r->huffman_defined[kind][t]) continue;
                int count = 0, found = 0;
                for (int k = 0; k < 16; ++k) count += r->huffman_bits[kind][t][k];
                for (int d = 0; d < 2; ++d) {
                    JHUFF_TBL *table = kind ? info.ac_huff_tbl_ptrs[d] : info.dc_huff_tbl_ptrs[d];
                    found |= table &&
                             std::memcmp(table->bits + 1, r->huffman_bits[kind][t], 16) == 0 &&
                             std::memcmp(table->huffval, r->huffman_values[kind][t], count) == 0;
                }
                standard &= found;
            }
        }
        r->standard_tables = standard;
    }
    jpeg_destroy_compress(&info);
}

// A file that libjpeg reads but would not write as it is (a scan script or sampling that
// only the decoder accepts) is one that quill cannot write.
int check_writable(const Read *r) {
    Write w;
    int outcome = write_of_read(r, &w, 1);
    if (outcome == OK) outcome = write_file(&w, 1);
    free_write(&w);
    if (outcome == DAMAGED) outcome = UNSUPPORTED;
    return outcome;
}

} // namespace

int read_file(const uint8_t *data, size_t size, long long max_pixels, Read *r) {
    std::memset(r, 0, sizeof(*r));
    for (int c = 0; c < 4; ++c) r->dc_slot[c] = r->ac_slot[c] = 0;
    jpeg_decompress_struct info;
    ErrorManager err;
    ScanMonitor monitor;
    std::memset(&info, 0, sizeof(info));
    std::memset(&monitor, 0, sizeof(monitor));
    use_error_manager(&err);
    info.err = &err.pub;
    if (setjmp(err.jump) == 0) read_with(&info, data, size, max_pixels, r, &monitor);
    jpeg_destroy_decompress(&info);
    int outcome = err.outcome;
    if (outcome == OK) outcome = check_writable(r);
    if (outcome == OK) note_standard_tables(r);
    if (outcome != OK) {
        long long pixels = r->pixels;
        free_read(r);
        r->pixels = pixels;
    }
    return outcome;
}

namespace {

struct Destination {
    jpeg_destination_mgr pub;
    Write *w;
};

void grow_output(j_compress_ptr info, size_t need) {
    Destination *d = reinterpret_cast<Destination *>(info->dest);
    Write *w = d->w;
    size_t capacity = w->out_capacity ? w->out_capacity : 65536;
    while (capacity < need) capacity *= 2;
    uint8_t *bigger = static_cast<uint8_t *>(std::realloc(w->out, capacity));
    if (!bigger) end_call(reinterpret_cast<j_common_ptr>(info), NO_MEMORY);
    w->out = bigger;
    w->out_capacity = capacity;
    d->pub.next_output_byte = w->out + w->out_size;
    d->pub.free_in_buffer = capacity - w->out_size;
}

void init_destination(j_compress_ptr info) {
    grow_output(info, 65536);
}

boolean empty_output_buffer(j_compress_ptr info) {
    Write *w = reinterpret_cast<Destination *>(info->dest)->w;
    w->out_size = w->out_capacity; // libjpeg hands over a full buffer
    grow_output(info, 2 * w->out_capacity);
    return TRUE;
}

void term_destination(j_compress_ptr info) {
    Destination *d = reinterpret_cast<Destination *>(info->dest);
    d->w->out_size = d->w->out_capacity - d->pub.free_in_buffer;
}

// `trial`: only what jpeg_write_coefficients checks (the frame, the scan script, the
// tables, the markers), with no coefficient array.
void write_with(j_compress_ptr info, Write *w, Destination *dest, int trial) {
    jpeg_create_compress(info);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->w = w;
    info->dest = &dest->pub;
    // as jpeg_copy_critical_parameters sets up a transcoder
    info->image_width = (JDIMENSION)w->width;
    info->image_height = (JDIMENSION)w->height;
    info->input_components = w->count;
    info->in_color_space = (J_COLOR_SPACE)w->color_space;
    jpeg_set_defaults(info);
    jpeg_set_colorspace(info, (J_COLOR_SPACE)w->color_space);
    info->num_components = w->count;
    info->data_precision = 8;
    for (int t = 0; t < 4; ++t) {
        if (!w->quant_defined[t]) continue;
        if (!info->quant_tbl_ptrs[t])
            info->quant_tbl_ptrs[t] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(info));
        for (int k = 0; k < 64; ++k) info->quant_tbl_ptrs[t]->quantval[k] = w->quant[t][k];
    }
    for (int kind = 0; kind < 2; ++kind) {
        for (int t = 0; t < 4; ++t) {
            if (!w->huffman_defined[kind][t]) continue;
            JHUFF_TBL **slot = kind ? &info->ac_huff_tbl_ptrs[t] : &info->dc_huff_tbl_ptrs[t];
            if (!*slot) *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(info));
            (*slot)->bits[0] = 0;
            std::memcpy((*slot)->bits + 1, w->huffman_bits[kind][t], 16);
            std::memcpy((*slot)->huffval, w->huffman_values[kind][t], 256);
        }
    }
    for (int c = 0; c < w->count; ++c) {
        jpeg_component_info *comp = &info->comp_info[c];
        comp->component_id = w->ids[c];
        comp->h_samp_factor = w->h[c];
        comp->v_samp_factor = w->v[c];
        comp->quant_tbl_no = w->tq[c];
        comp->dc_tbl_no = w->dc_slot[c];
        comp->ac_tbl_no = w->ac_slot[c];
    }
    // The markers are the cover's (a new file gets libjpeg's JFIF header).
    info->write_JFIF_header = w->jfif ? TRUE : FALSE;
    info->write_Adobe_marker = FALSE;
    info->restart_interval = (unsigned int)w->restart;
    info->restart_in_rows = w->restart_rows;
    info->optimize_coding = w->optimize ? TRUE : FALSE;
    if (w->scan_count) {
        info->scan_info = w->scans;
        info->num_scans = w->scan_count;
    }
    jvirt_barray_ptr arrays[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; !trial && c < w->count; ++c) {
        // rows and columns of whole MCUs, as a decoder's arrays have them
        int mcu_rows = (w->rows[c] + w->v[c] - 1) / w->v[c] * w->v[c];
        int mcu_cols = (w->cols[c] + w->h[c] - 1) / w->h[c] * w->h[c];
        arrays[c] = (*info->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(info),
                                                      JPOOL_IMAGE, TRUE, (JDIMENSION)mcu_cols,
                                                      (JDIMENSION)mcu_rows, (JDIMENSION)w->v[c]);
    }
    jpeg_write_coefficients(info, arrays);
    for (int c = 0; c < w->count; ++c) {
        jpeg_component_info *comp = &info->comp_info[c];
        if ((int)comp->height_in_blocks != w->rows[c] || (int)comp->width_in_blocks != w->cols[c])
            end_call(reinterpret_cast<j_common_ptr>(info), DAMAGED);
    }
    for (int i = 0; i < w->marker_count; ++i)
        jpeg_write_marker(info, w->marker[i], w->marker_data[i], (unsigned int)w->marker_length[i]);
    if (trial) return;
    for (int c = 0; c < w->count; ++c) {
        const int16_t *in = w->coefficients[c];
        for (int row = 0; row < w->rows[c]; ++row) {
            JBLOCKARRAY blocks = (*info->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(info), arrays[c], (JDIMENSION)row, 1, TRUE);
            std::memcpy(blocks[0], in, sizeof(JBLOCK) * w->cols[c]);
            in += (size_t)w->cols[c] * 64;
        }
    }
    jpeg_finish_compress(info);
    if (w->trailer_length) {
        if (w->out_capacity - w->out_size < w->trailer_length) {
            size_t need = w->out_size + w->trailer_length;
            uint8_t *bigger = static_cast<uint8_t *>(std::realloc(w->out, need));
            if (!bigger) end_call(reinterpret_cast<j_common_ptr>(info), NO_MEMORY);
            w->out = bigger;
            w->out_capacity = need;
        }
        std::memcpy(w->out + w->out_size, w->trailer, w->trailer_length);
        w->out_size += w->trailer_length;
    }
}

} // namespace

int write_file(Write *w, int trial) {
    jpeg_compress_struct info;
    ErrorManager err;
    Destination dest;
    std::memset(&info, 0, sizeof(info));
    std::memset(&dest, 0, sizeof(dest));
    use_error_manager(&err);
    info.err = &err.pub;
    if (setjmp(err.jump) == 0) write_with(&info, w, &dest, trial);
    jpeg_destroy_compress(&info);
    if (err.outcome != OK || trial) {
        std::free(w->out);
        w->out = nullptr;
        w->out_size = w->out_capacity = 0;
    }
    return err.outcome;
}

int write_of_read(const Read *r, Write *w, int optimize) {
    std::memset(w, 0, sizeof(*w));
    w->width = r->width;
    w->height = r->height;
    w->count = r->count;
    w->color_space = r->color_space;
    w->restart = r->restart;
    w->restart_rows = r->restart_rows;
    w->optimize = optimize;
    for (int c = 0; c < r->count; ++c) {
        w->ids[c] = r->ids[c];
        w->h[c] = r->h[c];
        w->v[c] = r->v[c];
        w->tq[c] = r->tq[c];
        w->dc_slot[c] = r->dc_slot[c];
        w->ac_slot[c] = r->ac_slot[c];
        w->rows[c] = r->rows[c];
        w->cols[c] = r->cols[c];
        w->coefficients[c] = r->coefficients[c];
    }
    std::memcpy(w->quant_defined, r->quant_defined, sizeof(w->quant_defined));
    std::memcpy(w->quant, r->quant, sizeof(w->quant));
    if (!optimize) {
        std::memcpy(w->huffman_defined, r->huffman_defined, sizeof(w->huffman_defined));
        std::memcpy(w->huffman_bits, r->huffman_bits, sizeof(w->huffman_bits));
        std::memcpy(w->huffman_values, r->huffman_values, sizeof(w->huffman_values));
    }
    w->scans =
        static_cast<jpeg_scan_info *>(std::calloc(r->scan_count + 1, sizeof(jpeg_scan_info)));
    w->marker = static_cast<int *>(std::calloc(r->segment_count + 1, sizeof(int)));
    w->marker_length = static_cast<size_t *>(std::calloc(r->segment_count + 1, sizeof(size_t)));
    w->marker_data =
        static_cast<const uint8_t **>(std::calloc(r->segment_count + 1, sizeof(uint8_t *)));
    if (!w->scans || !w->marker || !w->marker_length || !w->marker_data) return NO_MEMORY;
    w->scan_count = r->scan_count;
    for (int i = 0; i < r->scan_count; ++i) {
        const Scan &s = r->scans[i];
        w->scans[i].comps_in_scan = s.count;
        for (int k = 0; k < s.count; ++k) w->scans[i].component_index[k] = s.components[k];
        w->scans[i].Ss = s.ss;
        w->scans[i].Se = s.se;
        w->scans[i].Ah = s.ah;
        w->scans[i].Al = s.al;
    }
    w->marker_count = r->segment_count;
    for (int i = 0; i < r->segment_count; ++i) {
        w->marker[i] = r->segments[i].marker;
        w->marker_data[i] = r->marker_bytes + r->segments[i].at;
        w->marker_length[i] = r->segments[i].length;
    }
    w->trailer = r->trailer;
    w->trailer_length = r->trailer_length;
    return OK;
}

void free_write(Write *w) {
    std::free(w->scans);
    std::free(w->marker_data);
    std::free(w->marker_length);
    std::free(w->marker);
    std::free(w->out);
}

} // namespace quill_jpeg
