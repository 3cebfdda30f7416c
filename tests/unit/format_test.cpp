// The stego format pinned: digests of the stored submatrix table, of generated submatrices
// and of the stego vectors and costs of fixed embeddings. Any change to what the matrix or
// a stego vector is fails here; the digests are those of the format as released.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forms.h"
#include "quill/embed.h"
#include "quill/matrix.h"

using namespace quill;

namespace {

// FNV-1a, 64 bits.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    void bytes(const void *data, size_t size) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    }
    void word(uint32_t w) {
        const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        bytes(b, 4);
    }
    void real(double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        word(uint32_t(u));
        word(uint32_t(u >> 32));
    }
};

// A fixed sequence that does not depend on any library's generator (SplitMix64).
struct Sequence {
    uint64_t s;
    uint32_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
};

TEST(Format, StoredTable) {
    Digest d;
    for (uint32_t w : SUBMATRIX_TABLE) d.word(w);
    EXPECT_EQ(d.h, 0x69a21c093cd255c4ull);
}

TEST(Format, GeneratedSubmatrices) {
    struct Case {
        int32_t width, height;
        uint64_t digest;
    } cases[] = {
        {1, 10, 0x57b8e2e9eb583234ull},    {21, 10, 0x63e525d69b39a3e3ull},
        {3, 13, 0x1d833cf330352c1full},    {20, 14, 0xa462134f7b1f08deull},
        {100, 20, 0x4931f727aab2a976ull},  {256, 10, 0x29f049904477f705ull},
        {1000, 31, 0xe2c693027628dae6ull}, {4, 4, 0x6e5730b38b327e45ull},
    };
    for (const Case &c : cases) {
        Status st;
        uint32_t *columns = submatrix_columns(c.width, c.height, &st);
        ASSERT_NE(columns, nullptr) << st.text;
        Digest d;
        for (int32_t t = 0; t < c.width; t++) d.word(columns[t]);
        std::free(columns);
        EXPECT_EQ(d.h, c.digest) << "width " << c.width << " height " << c.height << std::hex
                                 << " digest 0x" << d.h;
    }
}

uint8_t *into(void *context, int64_t bytes) {
    auto *v = static_cast<std::vector<uint8_t> *>(context);
    v->assign(size_t(bytes), 0);
    return v->data();
}

// Stego vector and cost of an embedding at n = 1500, m = 520 (blocks of 2 and 3), from a
// fixed cover, message and prices: reals with fractions and some +Inf, or bytes 0 to 15.
uint64_t embedding_digest(int32_t h, PriceClass price_class, PassForm form) {
    const int32_t n = 1500, m = 520;
    Sequence seq{uint64_t(h) * 1000 + uint64_t(price_class)};
    std::vector<uint8_t> cover(1500), message(520), bytes(1500), stego;
    std::vector<double> reals(1500);
    for (auto &c : cover) c = uint8_t(seq.next() & 1);
    for (auto &b : message) b = uint8_t(seq.next() & 1);
    for (size_t k = 0; k < reals.size(); k++) {
        const uint32_t r = seq.next();
        reals[k] = r % 17 == 0 ? INFINITY : double(r % 1000) / 37.0;
        bytes[k] = uint8_t(r % 16);
    }
    EmbedCall call{};
    call.cover = cover.data();
    call.n = n;
    call.message = message.data();
    call.m = m;
    call.prices =
        price_class == PRICES_BYTE ? static_cast<const void *>(bytes.data()) : reals.data();
    call.price_count = n;
    call.price_class = price_class;
    call.h = h;
    call.stego = into;
    call.stego_context = &stego;
    double cost = -1;
    Status st;
    if (embed_message_form(&call, form, &cost, &st)) {
        ADD_FAILURE() << st.text;
        return 0;
    }
    Digest d;
    d.bytes(stego.data(), stego.size());
    d.real(cost);
    return d.h;
}

TEST(Format, StegoVectorsAndCosts) {
    struct Case {
        int32_t h;
        uint64_t real_digest, byte_digest;
    } cases[] = {
        {7, 0xd44a5159ba1ce67eull, 0x8c72f799ce8ca327ull},
        {8, 0x39346bcba63ed54aull, 0x4ea75937d84ed1cfull},
        {9, 0x501e11e81de4ba7cull, 0x7f73b2e9524a2aa1ull},
        {10, 0x915789c2dd2aa6cdull, 0xf9ee79aff92d37d2ull},
        {11, 0xd44aa21cdcadcdccull, 0xbdbce4fc434285c0ull},
        {12, 0x47bac448f3d28cb4ull, 0xa476bcc335932f8bull},
        {13, 0x1b254db52aad73b1ull, 0xa2f409868e704fc5ull},
        {14, 0x53ae0969e72257e1ull, 0x42946b4caba2513dull},
    };
    for (const Case &c : cases) {
        // The scalar form and the best one: the digest is the format, not one form's.
        for (PassForm form : {FORM_SCALAR, FORM_BEST}) {
            const uint64_t r = embedding_digest(c.h, PRICES_REAL, form);
            const uint64_t b = embedding_digest(c.h, PRICES_BYTE, form);
            EXPECT_EQ(r, c.real_digest)
                << "h " << c.h << " real " << form_name(form) << std::hex << " digest 0x" << r;
            EXPECT_EQ(b, c.byte_digest)
                << "h " << c.h << " byte " << form_name(form) << std::hex << " digest 0x" << b;
        }
    }
}

} // namespace
