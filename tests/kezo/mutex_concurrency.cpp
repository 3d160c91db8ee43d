// Framework mutexes between threads: real time-outs, ownership, exclusion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/kezo_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using vorn::testing::KezoTest;

// Holds a mutex on another thread until released.
class Holder {
public:
    // The new thread takes the mutex itself, because ownership belongs to the thread that took it
    // and only that thread can give it back. The constructor spins until the attempt is over.
    // taken_ is stored before ready_, so taken() is final once construction ends. If the take
    // fails within its 2000 ms, taken() reads false, so callers check it first.
    explicit Holder(KzMutex *mutex) : thread_([this, mutex] {
        taken_.store(MutexTake(mutex, 0, 2000) == 0);
        ready_.store(true);
        while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MutexGive(mutex);
    }) {
        while (!ready_.load()) std::this_thread::yield();
    }
    ~Holder() {
        Release();
        thread_.join();
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    void Release() { release_.store(true); }
    bool taken() const { return taken_.load(); }

private:
    // The flags are declared before thread_ on purpose: members are initialised in this order, and
    // the thread uses the flags as soon as it starts.
    std::atomic<bool> ready_{false}, release_{false}, taken_{false};
    std::thread thread_;
};

class MutexConcurrencyTest : public KezoTest {};

TEST_F(MutexConcurrencyTest, AHeldMutexTimesOutAfterTheTimeOutNotBefore) {
    KzMutex mutex;
    ASSERT_EQ(MutexInit(&mutex, 0), 0);
    {
        // The inner scope ends the holder: its destructor releases the mutex and joins, so the
        // take after the scope finds it free.
        Holder holder(&mutex);
        ASSERT_TRUE(holder.taken());
        // Time-out 0 must fail without waiting and 100 must wait at least 100 ms. The extra 1000
        // ms in the upper bound leaves slack for a busy machine.
        for (const uint32_t timeout : {0u, 100u}) {
            SCOPED_TRACE("time-out " + std::to_string(timeout));
            const auto start = Clock::now();
            EXPECT_EQ(MutexTake(&mutex, 0, timeout), KZ_ERR_TIMEOUT);
            const auto elapsed = Clock::now() - start;
            EXPECT_GE(elapsed, std::chrono::milliseconds(timeout));
            EXPECT_LT(elapsed, std::chrono::milliseconds(timeout + 1000));
        }
        EXPECT_EQ(MutexGive(&mutex), KZ_ERR_NOTOWNER) << "only the holder gives it";
    }
    EXPECT_EQ(MutexTake(&mutex, 0, 100), 0) << "free again once the holder gave it";
    EXPECT_EQ(MutexGive(&mutex), 0);
    EXPECT_EQ(MutexDelete(&mutex), 0);
}

TEST_F(MutexConcurrencyTest, AWaiterGetsTheMutexWhenItIsGiven) {
    KzMutex mutex;
    ASSERT_EQ(MutexInit(&mutex, 0), 0);
    auto holder = std::make_unique<Holder>(&mutex);
    // MutexTake has not returned as long as this reads -1.
    std::atomic<int32_t> status{-1};
    std::thread waiter([&] {
        status.store(MutexTake(&mutex, 0, 5000));
        MutexGive(&mutex);
    });
    // Gives the waiter time to block. If it starts late, status is still -1, so a slow machine
    // cannot fail the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status.load(), -1) << "still waiting while held";
    EXPECT_EQ(MutexDelete(&mutex), KZ_ERR_INUSE) << "held by another thread";
    holder->Release();
    waiter.join();
    EXPECT_EQ(status.load(), 0);
    // Joins the holder's thread, so both other threads are done with the mutex before it is
    // deleted.
    holder.reset();
    EXPECT_EQ(MutexDelete(&mutex), 0);
}

TEST_F(MutexConcurrencyTest, ItExcludes) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    KzMutex mutex;
    ASSERT_EQ(MutexInit(&mutex, 0), 0);
    int counter = 0;  // a plain int: the mutex alone orders it
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // A failed take skips the increment, which would be a data race without the mutex,
                // and is counted instead.
                if (MutexTake(&mutex, 0, 5000) != 0) {
                    failures.fetch_add(1);
                    continue;
                }
                ++counter;
                if (MutexGive(&mutex) != 0) failures.fetch_add(1);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads times 5000 rounds make 40000; an update lost to two threads inside at once would
    // leave less.
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(MutexDelete(&mutex), 0);
}

}  // namespace
