/*
 * Builds a fixed set of embed and extract calls, runs each once on the main thread, then has eight
 * threads run the whole set again at the same time and requires every outcome to equal the
 * sequential one. A difference would mean that calls share state. The jobs are read-only once
 * built, and each call writes to its own outcome. Each thread appends only to its own result list,
 * and the comparison waits until all threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "forms.h"
#include "quill/embed.h"
#include "quill/extract.h"

using namespace quill;

namespace {

// One call of embed_message or extract_message, with everything it reads.
struct Job {
    // make_jobs casts 0, 1 and 2 to this type, so the values must stay consecutive from zero.
    enum Kind { EMBED_REAL, EMBED_BYTE, EXTRACT } kind;
    int32_t h;
    PassForm form;
    bool want_stego;
    std::vector<uint8_t> cover; // the stego vector for EXTRACT
    std::vector<uint8_t> message;
    int32_t m;
    std::vector<double> real;
    std::vector<uint8_t> byte;
};

struct Outcome {
    int rc = -1;
    std::string text;
    double cost = 0;
    std::vector<uint8_t> data; // stego vector or message
    int warnings = 0;
    // Cost is compared exactly, with no tolerance: the same call must give the same double on any
    // thread.
    bool operator==(const Outcome &o) const {
        return rc == o.rc && text == o.text && cost == o.cost && data == o.data &&
               warnings == o.warnings;
    }
};

uint8_t *give(void *context, int64_t bytes) {
    Outcome *o = static_cast<Outcome *>(context);
    // The fill makes bytes that the call leaves unwritten the same in each run, so they cannot
    // cause a chance mismatch.
    o->data.assign(size_t(bytes), 0xAA);
    return o->data.data();
}

void count_warning(void *context, const char *) {
    static_cast<Outcome *>(context)->warnings++;
}

Outcome run(const Job &job) {
    Outcome o;
    Status st;
    if (job.kind == Job::EXTRACT) {
        o.rc = extract_message(job.cover.data(), int32_t(job.cover.size()), job.m, job.h, give, &o,
                               &st);
    } else {
        EmbedCall call{};
        call.cover = job.cover.data();
        call.n = int32_t(job.cover.size());
        call.message = job.message.data();
        call.m = job.m;
        const bool real = job.kind == Job::EMBED_REAL;
        call.prices = real ? static_cast<const void *>(job.real.data()) : job.byte.data();
        call.price_count = int64_t(job.cover.size());
        call.price_class = real ? PRICES_REAL : PRICES_BYTE;
        call.h = job.h;
        call.warning = count_warning;
        call.warning_context = &o;
        // With no callback, data stays empty and the outcome rests on the other fields.
        call.stego = job.want_stego ? give : nullptr;
        call.stego_context = &o;
        o.rc = embed_message_form(&call, job.form, &o.cost, &st);
    }
    o.text = st.text;
    return o;
}

// Calls of every kind over heights in and outside the table's 7 to 12 and block widths of 1,
// in the table, and above 20, so that many of them run the submatrix generator.
std::vector<Job> make_jobs() {
    // The fixed seed repeats the same jobs in each run; an added or removed draw changes all later
    // ones.
    std::mt19937 rng(21);
    std::vector<PassForm> forms;
    for (int f = 0; f < FORM_COUNT; f++)
        if (form_available(PassForm(f))) forms.push_back(PassForm(f));
    // Added unconditionally, so the list is never empty and the modulo below never divides by
    // zero.
    forms.push_back(FORM_BEST);
    std::vector<Job> jobs;
    const int32_t heights[] = {2, 3, 5, 7, 10, 12, 13};
    const int32_t ratios[] = {1, 3, 25};
    int index = 0;
    for (int32_t h : heights) {
        for (int32_t ratio : ratios) {
            for (int kind = 0; kind < 3; kind++, index++) {
                Job job;
                job.kind = Job::Kind(kind);
                job.h = h;
                job.form = forms[size_t(index) % forms.size()];
                job.want_stego = index % 4 != 3;
                job.m = 4 + int32_t(rng() % 10);
                // Ratio 1 gives n = m exactly. With ratio 25, m = 4 and a remainder of 24, n is
                // 124 and n / m is 31, still above 20.
                const int32_t n = job.m * ratio + int32_t(rng() % uint32_t(ratio));
                job.cover.resize(size_t(n));
                // About two thirds of the entries are 0 or 1, the rest any byte value.
                for (auto &c : job.cover) c = uint8_t(rng() % 3 ? rng() & 1 : rng());
                job.message.resize(size_t(job.m));
                for (auto &b : job.message) b = uint8_t(rng() & 1);
                job.real.resize(size_t(n));
                job.byte.resize(size_t(n));
                for (int32_t k = 0; k < n; k++) {
                    job.byte[size_t(k)] = uint8_t(rng() % 20);
                    job.real[size_t(k)] = (rng() % 1000) / 37.0;
                }
                jobs.push_back(job);
            }
        }
    }
    return jobs;
}

TEST(Threads, ConcurrentCallsGiveTheSequentialResults) {
    const std::vector<Job> jobs = make_jobs();
    std::vector<Outcome> expected;
    int succeeded = 0, generated = 0;
    for (const Job &job : jobs) {
        expected.push_back(run(job));
        succeeded += expected.back().rc == 0;
        const int32_t n = int32_t(job.cover.size());
        // Of the 63 jobs, 36 count by height (2, 3, 5, 13) and 18 more by width, 54 in all.
        generated += job.h < 7 || job.h > 12 || n / job.m == 1 || n / job.m >= 20;
    }
    // The set must exercise both outcomes and the generator, or it proves little.
    ASSERT_GT(succeeded, int(jobs.size()) / 2);
    ASSERT_LT(succeeded, int(jobs.size()));
    ASSERT_GT(generated, int(jobs.size()) / 2);

    const int THREADS = 8, ROUNDS = 3;
    // Sized before any thread starts, so the outer vector never reallocates while threads append
    // to its elements.
    std::vector<std::vector<Outcome>> seen(THREADS);
    std::atomic<int> ready(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            // The threads spin until all eight have arrived, so that early ones don't finish
            // before the others begin.
            ready++;
            while (ready.load() < THREADS) std::this_thread::yield();
            // Each thread starts at another job, so that different calls overlap.
            for (int r = 0; r < ROUNDS; r++)
                for (size_t i = 0; i < jobs.size(); i++)
                    seen[size_t(t)].push_back(run(jobs[(i + size_t(t) * 7) % jobs.size()]));
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < THREADS; t++) {
        ASSERT_EQ(seen[size_t(t)].size(), ROUNDS * jobs.size());
        for (size_t i = 0; i < seen[size_t(t)].size(); i++) {
            // Undoes the thread's starting offset: for thread 2, result 60 belongs to job (60 +
            // 14) % 63 = 11.
            const size_t job = (i % jobs.size() + size_t(t) * 7) % jobs.size();
            EXPECT_TRUE(seen[size_t(t)][i] == expected[job])
                << "thread " << t << ", job " << job << " (h " << jobs[job].h << ", n "
                << jobs[job].cover.size() << ", m " << jobs[job].m << ", kind "
                << int(jobs[job].kind) << "): " << seen[size_t(t)][i].text;
        }
    }
}

} // namespace
