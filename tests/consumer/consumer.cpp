// Hides 64 bits in 512 cover bits with unit prices, reads them back and checks both results.
#include <cstdio>
#include <vector>

#include <quill/quill.h>

// Runs a round trip through the public interface: main embeds a fixed message, extracts it from
// the stego vector and compares. Both calls obtain their output buffer from into_vector, whose
// context pointer names the vector to size and fill. Any failure prints to stderr and returns 1.
static uint8_t *into_vector(void *context, int64_t bytes) {
    auto *v = static_cast<std::vector<uint8_t> *>(context);
    v->resize(size_t(bytes));
    return v->data();
}

int main() {
    const int32_t n = 512, m = 64, h = 7;
    std::vector<uint8_t> cover(n), message(m), stego, back;
    // The pattern is fixed, so each run sees the same input; i = 5 gives 35 + 1 = 36, divisible by
    // 3, hence 1.
    for (int32_t i = 0; i < n; i++) cover[size_t(i)] = uint8_t((i * 7 + i / 5) % 3 == 0);
    for (int32_t i = 0; i < m; i++) message[size_t(i)] = uint8_t((i * 5) % 7 < 3);
    std::vector<double> prices(size_t(n), 1.0);

    quill::EmbedCall call{};
    call.cover = cover.data();
    call.n = n;
    call.message = message.data();
    call.m = m;
    call.prices = prices.data();
    call.price_count = n;
    call.price_class = quill::PRICES_REAL;
    call.h = h;
    call.stego = into_vector;
    call.stego_context = &stego;
    double cost = 0;
    quill::Status status{};
    if (quill::embed_message(&call, &cost, &status)) {
        std::fprintf(stderr, "consumer: embed failed: %s", status.text);
        return 1;
    }
    if (quill::extract_message(stego.data(), n, m, h, into_vector, &back, &status)) {
        std::fprintf(stderr, "consumer: extract failed: %s", status.text);
        return 1;
    }
    int changes = 0;
    for (int32_t i = 0; i < n; i++) changes += stego[size_t(i)] != cover[size_t(i)];
    // At price 1.0 each change adds exactly 1, so the cost can be compared with the count without
    // a tolerance.
    if (back != message || double(changes) != cost) {
        std::fprintf(stderr, "consumer: %s, %d changes for cost %g\n",
                     back == message ? "message read back" : "message NOT read back", changes,
                     cost);
        return 1;
    }
    std::printf("consumer: %d bits read back, %d changes\n", int(m), changes);
    return 0;
}
