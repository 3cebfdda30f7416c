// Hides 100 bits in a cover of 1000 bits with unit prices and reads them back.
#include <cstdio>
#include <random>
#include <vector>

#include <quill/quill.h>

// Serves both calls as their OutputProvider: context is the address of a std::vector, which is
// resized to the bytes asked for and whose storage is handed out. The pointer holds only until the
// vector is next resized or destroyed.
static uint8_t *into_vector(void *context, int64_t bytes) {
    auto *v = static_cast<std::vector<uint8_t> *>(context);
    v->resize(size_t(bytes));
    return v->data();
}

int main() {
    const int32_t n = 1000, m = 100, h = 10;
    std::mt19937 rng(1);
    std::vector<uint8_t> cover(n), message(m), stego, back;
    for (auto &b : cover) b = uint8_t(rng() & 1);
    for (auto &b : message) b = uint8_t(rng() & 1);
    std::vector<double> prices(n, 1.0);

    quill::EmbedCall call{};
    call.cover = cover.data();
    call.n = n;
    call.message = message.data();
    call.m = m;
    call.prices = prices.data();
    call.price_count = n;
    call.price_class = quill::PRICES_REAL; // PRICES_BYTE for uint8_t prices
    call.h = h;
    call.stego = into_vector; // leave null to get the cost alone
    call.stego_context = &stego;
    double cost;
    quill::Status status;
    // A non-zero return is a failure, and cost and stego hold a result only after 0.
    if (quill::embed_message(&call, &cost, &status)) {
        std::fprintf(stderr, "%s", status.text);
        return 1;
    }
    // n, m and h are passed again because the stego vector does not record them; the prices are
    // not needed for reading.
    if (quill::extract_message(stego.data(), n, m, h, into_vector, &back, &status)) {
        std::fprintf(stderr, "%s", status.text);
        return 1;
    }
    int changes = 0;
    for (int32_t k = 0; k < n; k++) changes += stego[size_t(k)] != cover[size_t(k)];
    std::printf("cost %g, %d changes, message %s\n", cost, changes,
                back == message ? "read back" : "LOST");
    // With unit prices the cost is the number of flipped elements, so int(cost) must match the
    // count exactly.
    return back == message && changes == int(cost) ? 0 : 1;
}
