// The coding-loss table of the +-1 embedder: on synthetic textured 512 x 512 pictures with
// HILL prices, the distortion of embed_ternary against the ternary bound, of one binary
// embedding (bit plane 0, the cheaper of +-1, in the same keyed order) against the binary
// bound, and the two distortions against each other, for h = 7, 10, 12 and four payloads.
// Prints a markdown table; every embedding is checked by extracting its message.
//
// QUILL_BENCH_TINY=1: one 64 x 64 picture (the smoke test).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quill/quill.h"
#include "ternary_internal.h"
#include "textures.h"

using namespace quill;

namespace {

// Results of one height and payload. A ratio is added only when its embedding succeeds, and versus
// only when both do, so the three vectors can differ in length and each mean covers just the
// pictures that gave a value.
struct Cell {
    std::vector<double> ternary, binary, versus; // per picture
    std::string failure;
};

// Output provider for both calls of the binary embedder: the context is the destination itself,
// out for the stego vector and got for the message. The requested size is ignored, so the caller
// must pass a buffer that already holds n or m bytes.
uint8_t *hand_out(void *context, int64_t) {
    return static_cast<uint8_t *>(context);
}

// Mean with the range in brackets: 1.10, 1.20 and 1.15 give "1.150 (1.100–1.200)". A single
// picture has no range and prints its value alone; no value at all prints a dash.
std::string summary(const std::vector<double> &v) {
    if (v.empty()) return "—";
    double lo = v[0], hi = v[0], sum = 0;
    for (double x : v) {
        lo = std::fmin(lo, x);
        hi = std::fmax(hi, x);
        sum += x;
    }
    char text[64];
    if (v.size() == 1) {
        std::snprintf(text, sizeof text, "%.3f", sum);
    } else {
        std::snprintf(text, sizeof text, "%.3f (%.3f–%.3f)", sum / double(v.size()), lo, hi);
    }
    return text;
}

// Status texts go into a table cell, where a trailing newline would break the markdown row.
std::string strip(const char *text) {
    std::string s = text;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

} // namespace

int main() {
    const char *tiny_env = std::getenv("QUILL_BENCH_TINY");
    // Unset, empty and "0" all select the full run.
    const bool tiny = tiny_env && *tiny_env && std::strcmp(tiny_env, "0") != 0;
    const int32_t side = tiny ? 64 : 512, n = side * side;
    const size_t count = size_t(n);
    const int pictures = tiny ? 1 : 3;
    const int32_t heights[] = {7, 10, 12};
    const double payloads[] = {0.05, 0.1, 0.2, 0.4};
    Cell cells[3][4];
    // Counts wrong or unextractable messages and decides the exit status. An embedding that
    // returns an error is not counted here; it goes into the cell's failure text.
    int faults = 0;

    for (int pic = 1; pic <= pictures; pic++) {
        // The picture number is also the texture seed, which is why the caption can name seeds 1
        // to the number of pictures.
        const std::vector<uint8_t> pixels =
            quill_bench::textured_picture(side, side, uint64_t(pic));
        std::vector<double> rho(count), plus(count), minus(count), cheaper(count);
        Status st;
        hill_prices(pixels.data(), side, side, rho.data(), &st);
        std::vector<int64_t> cover(pixels.begin(), pixels.end()), stego(count);
        for (int32_t i = 0; i < n; i++) {
            // An infinite price forbids a change that would leave 0..255: no +1 at 255, no -1 at
            // 0. No pixel is both, so one direction stays open, and the cheaper of the two is rho
            // even at the ends of the range.
            plus[size_t(i)] = pixels[size_t(i)] == 255 ? HUGE_VAL : rho[size_t(i)];
            minus[size_t(i)] = pixels[size_t(i)] == 0 ? HUGE_VAL : rho[size_t(i)];
            cheaper[size_t(i)] = std::fmin(plus[size_t(i)], minus[size_t(i)]);
        }
        // The binary embedding's cover bits and prices in the keyed order of seed 0.
        std::vector<int32_t> order(count);
        keyed_order(order.data(), n, 0);
        std::vector<uint8_t> bits(count), out(count);
        std::vector<double> ordered(count);
        for (int32_t k = 0; k < n; k++) {
            // Position k of the binary cover is pixel order[k]; bits and prices must be permuted
            // alike. Both +1 and -1 flip the lowest bit, so a single price per element, the
            // cheaper one, is enough.
            bits[size_t(k)] = uint8_t(cover[size_t(order[size_t(k)])] & 1);
            ordered[size_t(k)] = cheaper[size_t(order[size_t(k)])];
        }
        // One message of n bits per picture, seeded by its number. Each payload embeds the first m
        // bits, so all heights and both embedders carry the same data at a given payload.
        uint64_t state = uint64_t(pic) * 1000003;
        std::vector<uint8_t> message(count);
        for (uint8_t &b : message) b = uint8_t(splitmix64_next(&state) & 1);

        for (int hi = 0; hi < 3; hi++) {
            for (int pi = 0; pi < 4; pi++) {
                Cell &cell = cells[hi][pi];
                const int32_t h = heights[hi];
                // Rounded to the nearest whole bit: 0.05 of 262144 pixels is 13107.2, so m =
                // 13107, and 0.4 gives 104857.6, so m = 104858.
                const int32_t m = int32_t(std::lround(payloads[pi] * n));
                double tbound = 0, bbound = 0;
                // Both bounds use the very prices and m of the embeddings they are compared with;
                // otherwise the ratios below would mean nothing.
                ternary_bound(plus.data(), minus.data(), n, m, &tbound, &st);
                binary_bound(cheaper.data(), n, m, &bbound, &st);

                TernaryCall call = {};
                call.cover = cover.data();
                call.n = n;
                call.message = message.data();
                call.m = m;
                call.prices_plus = plus.data();
                call.prices_minus = minus.data();
                call.lower = 0;
                call.upper = 255;
                call.h = h;
                call.order = {1, 0};
                TernaryResult r;
                // Stays negative if the ±1 embedding fails, which later keeps this picture out of
                // the versus column.
                double ternary = -1;
                if (embed_ternary(&call, stego.data(), &r, &st)) {
                    cell.failure = "±1: " + strip(st.text);
                } else {
                    std::vector<uint8_t> got(static_cast<size_t>(m));
                    // The extractor needs the layer count reported by this embedding, along with
                    // the same h and order. The comparison runs only after a successful
                    // extraction, since got is not meaningful otherwise.
                    if (extract_ternary(stego.data(), n, r.layers, h, call.order, got.data(),
                                        &st) ||
                        std::memcmp(got.data(), message.data(), size_t(m)) != 0) {
                        std::fprintf(stderr, "coding_loss: h %d payload %.2f: wrong message\n", h,
                                     payloads[pi]);
                        // The ratio is still recorded below; the fault shows on stderr and in the
                        // exit status.
                        faults++;
                    }
                    ternary = r.distortion;
                    cell.ternary.push_back(r.distortion / tbound);
                }

                EmbedCall e = {};
                e.cover = bits.data();
                e.n = n;
                e.message = message.data();
                e.m = m;
                e.prices = ordered.data();
                e.price_count = n;
                e.price_class = PRICES_REAL;
                e.h = h;
                e.stego = hand_out;
                e.stego_context = out.data();
                double cost;
                if (embed_message(&e, &cost, &st)) {
                    // Appended after a ±1 failure of the same cell, if there is one. The continue
                    // skips the binary and versus entries of this picture, while a ternary ratio
                    // already stored remains.
                    cell.failure += (cell.failure.empty() ? "" : "; ") + std::string("binary: ") +
                                    strip(st.text);
                    continue;
                }
                std::vector<uint8_t> got(static_cast<size_t>(m));
                if (extract_message(out.data(), n, m, h, hand_out, got.data(), &st) ||
                    std::memcmp(got.data(), message.data(), size_t(m)) != 0) {
                    std::fprintf(stderr, "coding_loss: binary h %d: wrong message\n", h);
                    faults++;
                }
                // Distortion recomputed from the flipped bits, in double and with the permuted
                // prices, so that it is on the same scale as bbound.
                double binary = 0;
                for (int32_t k = 0; k < n; k++)
                    if (out[size_t(k)] != bits[size_t(k)]) binary += ordered[size_t(k)];
                cell.binary.push_back(binary / bbound);
                // Same payload on the same picture, so a value below 1 means the ±1 embedder
                // distorted less than the binary one.
                if (ternary >= 0) cell.versus.push_back(ternary / binary);
            }
        }
        // Progress goes to stderr so that stdout holds nothing but the caption and the table.
        std::fprintf(stderr, "coding_loss: picture %d of %d done\n", pic, pictures);
    }

    std::printf("Synthetic textured %d x %d pictures (%d, seeds 1 to %d), HILL prices, keyed "
                "order (seed 0) for both embedders; mean over the pictures (smallest–largest). "
                "±1: embed_ternary against the ternary bound; binary: one embed_message of the "
                "same payload on bit plane 0 with the cheaper of +-1 as price, against the "
                "binary bound. Command: `scripts/coding-loss`.\n\n",
                side, side, pictures, pictures);
    std::printf("| h | bits per pixel | ±1 / ternary bound | binary / binary bound | ±1 / binary "
                "distortion |\n|---|---|---|---|---|\n");
    for (int hi = 0; hi < 3; hi++) {
        for (int pi = 0; pi < 4; pi++) {
            const Cell &c = cells[hi][pi];
            std::string t = summary(c.ternary), b = summary(c.binary), v = summary(c.versus);
            // The failure text replaces the ratio only if no picture gave one; with at least one
            // success the mean of the successes is shown.
            if (!c.failure.empty() && c.ternary.empty()) t = "fails (" + c.failure + ")";
            std::printf("| %d | %.2f | %s | %s | %s |\n", heights[hi], payloads[pi], t.c_str(),
                        b.c_str(), v.c_str());
        }
    }
    return faults ? 1 : 0;
}
