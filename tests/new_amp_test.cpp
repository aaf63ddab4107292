// The prototype cache: one settle per (rate, factor), private copies, aborts,
// and concurrent builders.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "plugin/new_amp.h"

namespace {

using AmpPtr = std::unique_ptr<z60::Amp>;

TEST(NewAmp, SecondCallCopiesThePrototype) {
    // Other tests in the same process may build too, so the counter is compared with a value read
    // first.
    const uint64_t builds = newAmpBuilds();
    AmpPtr a(newAmp(24000, 1, nullptr));
    AmpPtr b(newAmp(24000, 1, nullptr));
    ASSERT_TRUE(a && b);
    // Two calls raise the count by one, which holds only if nothing asked for 24000 Hz at factor 1
    // earlier; each test here therefore uses rates of its own.
    EXPECT_EQ(newAmpBuilds(), builds + 1);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->live);
    // Private copies: playing one leaves the other untouched.
    std::vector<float> x(512, 0.5f);
    a->process(x.data(), 512);
    EXPECT_NE(a->core.runner.st.x, b->core.runner.st.x);
    AmpPtr c(newAmp(24000, 1, nullptr));
    // The third amp is copied after a has played, so equality with b shows that playing a did not
    // reach the prototype.
    EXPECT_EQ(c->core.runner.st.x, b->core.runner.st.x);
}

TEST(NewAmp, EachKeyHasItsOwnEntry) {
    const size_t before = newAmpCacheSize();
    // The first two keys share the rate and the first and third share the factor, so both parts
    // must count.
    for (auto [r, f] : {std::pair{16000.0, 2}, {16000.0, 4}, {11025.0, 2}}) {
        AmpPtr a(newAmp(r, f, nullptr));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->sampleRate, r);
        EXPECT_EQ(a->os, f);
    }
    EXPECT_EQ(newAmpCacheSize(), before + 3);
}

TEST(NewAmp, AbortReturnsNullAndCachesNothing) {
    const size_t before = newAmpCacheSize();
    std::atomic<bool> abort{true};
    EXPECT_EQ(newAmp(8000, 1, &abort), nullptr);
    EXPECT_EQ(newAmpCacheSize(), before);
    AmpPtr a(newAmp(8000, 1, nullptr));  // a later call builds again
    ASSERT_TRUE(a);
    EXPECT_EQ(newAmpCacheSize(), before + 1);
}

TEST(NewAmp, ThreadedConcurrentBuildersOfOneKeyBothGetAnAmp) {
    const size_t before = newAmpCacheSize();
    AmpPtr a, b;
    std::thread t1([&] { a.reset(newAmp(12000, 1, nullptr)); });
    std::thread t2([&] { b.reset(newAmp(12000, 1, nullptr)); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->live && b->live);
    // Only the number of entries is fixed here, not how many builds the two threads needed.
    EXPECT_EQ(newAmpCacheSize(), before + 1);
    EXPECT_NE(a.get(), b.get());
}

}  // namespace
