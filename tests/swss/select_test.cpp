/*
 * Exercises Select, which waits on the descriptors of registered Selectable objects and hands out
 * one ready object per call. FakeSource takes its readiness from an eventfd-backed SelectableEvent
 * and lets each test set how its hooks answer. The tests fix the hand-out order (higher priority
 * first, then least recent use) and which hooks run when. They also cover how cached or initial
 * data keeps an object ready, the four result codes, timeouts, signals and removal. drain repeats
 * zero-timeout selects to read off the hand-out order, and SignalPeppering floods the waiting
 * thread with SIGUSR1.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include <swss/select.h>
#include <swss/selectable.h>
#include <swss/selectableevent.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A selectable whose hooks a test steers; readiness comes from an eventfd.
class FakeSource : public swss::Selectable {
public:
    // The priority goes to Selectable; among ready objects the higher value is handed out first.
    explicit FakeSource(int pri = 0) : swss::Selectable(pri) {}

    int getFd() override { return event.getFd(); }
    uint64_t readData() override
    {
        ++reads;
        if (throwOnRead) {
            throw std::runtime_error("source broken");
        }
        return event.readData();
    }
    // Consulted after the read: false makes Select pass the object over without handing it out.
    bool hasData() override { return data; }
    bool hasCachedData() override { return queued > 1; }
    // true makes the object ready as soon as it is added, before its descriptor ever fires.
    bool initializedWithData() override { return initial; }
    // Runs once per hand-out, so the count tells how often the object was actually returned from
    // select.
    void updateAfterRead() override { ++updates; }

    void notify() { event.notify(); }

    swss::SelectableEvent event;
    int reads = 0;
    int updates = 0;
    int queued = 0; // more than one: the source stays ready after it is handed out
    bool data = true;
    bool initial = false;
    bool throwOnRead = false;
};

// Whole milliseconds since start on the monotonic clock, used to bound how long a wait took.
long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// The sequence of objects that consecutive selects hand out, until one times out.
std::vector<swss::Selectable*> drain(swss::Select& select, int limit = 20)
{
    std::vector<swss::Selectable*> order;
    // limit stops the loop if an object never stops being ready.
    for (int i = 0; i < limit; ++i) {
        swss::Selectable* c = nullptr;
        // A zero timeout only polls, so the first TIMEOUT or ERROR ends the sequence.
        if (select.select(&c, 0) != swss::Select::OBJECT) {
            break;
        }
        order.push_back(c);
    }
    return order;
}

TEST(SelectTest, HigherPriorityFirstThenLeastRecentlyUsed)
{
    FakeSource low(0), mid(5), high(10), otherLow(0);
    swss::Select select;
    select.addSelectables({&low, &mid, &high, &otherLow});

    for (FakeSource* s : {&low, &mid, &high, &otherLow}) {
        s->notify();
    }
    // All four are ready at once: priority 10, then 5, then the two priority-0 objects, low before
    // otherLow.
    EXPECT_EQ(drain(select), (std::vector<swss::Selectable*>{&high, &mid, &low, &otherLow}));

    // low alone is used once more, so otherLow is now the one used least recently
    low.notify();
    EXPECT_EQ(drain(select), std::vector<swss::Selectable*>{&low});
    low.notify();
    otherLow.notify();
    EXPECT_EQ(drain(select), (std::vector<swss::Selectable*>{&otherLow, &low}));

    low.notify();
    high.notify();
    EXPECT_EQ(drain(select), (std::vector<swss::Selectable*>{&high, &low})) << "priority beats recency";
    // high was handed out twice in this test, once in each drain that included it.
    EXPECT_EQ(high.updates, 2);
}

TEST(SelectTest, ReadyObjectsAreReadAndPassedOverOrKeptAsTheySay)
{
    {
        SCOPED_TRACE("an object without data after its read is passed over");
        FakeSource empty(10), full(0);
        empty.data = false;
        swss::Select select;
        select.addSelectables({&empty, &full});
        empty.notify();
        full.notify();
        // empty has the higher priority, but hasData is false after its read, so only full comes
        // out.
        EXPECT_EQ(drain(select), std::vector<swss::Selectable*>{&full});
        EXPECT_EQ(empty.reads, 1);
        // It was read once but never updated, because updateAfterRead follows only a hand-out.
        EXPECT_EQ(empty.updates, 0);
    }
    {
        SCOPED_TRACE("cached data keeps an object ready without a new wake-up");
        FakeSource cached(0);
        swss::Select select;
        select.addSelectable(&cached);
        cached.queued = 3;
        cached.notify();
        int handedOut = 0;
        swss::Selectable* c = nullptr;
        while (select.select(&c, 0) == swss::Select::OBJECT) {
            ASSERT_EQ(c, &cached);
            --cached.queued; // the handler takes one
            ASSERT_LT(++handedOut, 10);
        }
        // One read gives three hand-outs: the object stays ready while queued is above one when
        // Select checks it, and the handler lowers it by one each time.
        EXPECT_EQ(handedOut, 3);
        EXPECT_EQ(cached.reads, 1);
    }
    {
        SCOPED_TRACE("initializedWithData makes an object ready at once");
        FakeSource initial(0);
        initial.initial = true;
        swss::Select select;
        select.addSelectable(&initial);
        // No notify happened; initializedWithData alone makes the object ready.
        EXPECT_EQ(drain(select), std::vector<swss::Selectable*>{&initial});
        EXPECT_EQ(initial.reads, 0) << "its descriptor was never readable";
    }
}

TEST(SelectTest, RuntimeErrorFromReadDataIsAnError)
{
    FakeSource broken(0);
    broken.throwOnRead = true;
    swss::Select select;
    select.addSelectable(&broken);
    broken.notify();
    // c starts non-null to show that Select clears it when it reports an error.
    swss::Selectable* c = &broken;
    // The runtime_error from readData does not leave select; it comes back as ERROR with no
    // object.
    EXPECT_EQ(select.select(&c, 100), swss::Select::ERROR);
    EXPECT_EQ(c, nullptr);
}

TEST(SelectTest, IdleWaitTimesOutAfterTheTimeout)
{
    FakeSource idle(0);
    swss::Select select;
    select.addSelectable(&idle);
    swss::Selectable* c = &idle;
    const auto start = Clock::now();
    EXPECT_EQ(select.select(&c, 150), swss::Select::TIMEOUT);
    EXPECT_EQ(c, nullptr) << "the place for the object is cleared first";
    // The wait lasts at least the full timeout; the 1500 ms limit only bounds it loosely.
    EXPECT_GE(elapsedMs(start), 150);
    EXPECT_LT(elapsedMs(start), 1500);

    swss::Select empty;
    EXPECT_EQ(empty.select(&c, 0), swss::Select::TIMEOUT) << "a select without objects";
}

TEST(SelectTest, NotifiedWhileWaitingWakesTheWait)
{
    FakeSource source(0);
    swss::Select select;
    select.addSelectable(&source);
    std::thread notifier([&source] {
        std::this_thread::sleep_for(milliseconds(50));
        source.notify();
    });
    swss::Selectable* c = nullptr;
    const auto start = Clock::now();
    // -1 waits with no timeout; the notify from the other thread, about 50 ms in, ends it.
    EXPECT_EQ(select.select(&c, -1), swss::Select::OBJECT);
    EXPECT_EQ(c, &source);
    EXPECT_LT(elapsedMs(start), 1500);
    // A std::thread must be joined before it is destroyed, or std::terminate runs.
    notifier.join();
}

// A do-nothing handler: SIGUSR1's default action would end the process, and with sa_flags zero (no
// SA_RESTART) the signal still interrupts a blocking wait.
void ignoreSignal(int) {}

// Sends SIGUSR1 to the waiting thread every 20 ms until destroyed.
class SignalPeppering {
public:
    // Records the constructing thread, which is the thread that later blocks in select.
    SignalPeppering() : m_target(pthread_self())
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_handler = ignoreSignal;
        sigemptyset(&sa.sa_mask);
        // The old action is saved so the destructor can put it back.
        sigaction(SIGUSR1, &sa, &m_previous);
        m_thread = std::thread([this] {
            // Signals keep coming every 20 ms until m_stop is set, so a resumed wait is cut again
            // and again.
            while (!m_stop) {
                std::this_thread::sleep_for(milliseconds(20));
                pthread_kill(m_target, SIGUSR1);
            }
        });
    }
    ~SignalPeppering()
    {
        // The sender is stopped and joined before the old action returns, so no SIGUSR1 arrives
        // without the do-nothing handler in place.
        m_stop = true;
        m_thread.join();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    pthread_t m_target;
    struct sigaction m_previous;
    // Atomic because the test thread writes it while the sender thread reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(SelectTest, SignalCutsTheWaitOnlyWhenAsked)
{
    FakeSource idle(0);
    swss::Select select;
    select.addSelectable(&idle);
    swss::Selectable* c = nullptr;
    {
        SCOPED_TRACE("interrupt_on_signal");
        SignalPeppering signals;
        const auto start = Clock::now();
        // With interrupt_on_signal true, the first SIGUSR1, about 20 ms in, ends the 5000 ms wait
        // with SIGNALINT.
        EXPECT_EQ(select.select(&c, 5000, true), swss::Select::SIGNALINT);
        EXPECT_LT(elapsedMs(start), 2500);
    }
    {
        SCOPED_TRACE("without interrupt_on_signal the wait resumes and runs its full time");
        SignalPeppering signals;
        const auto start = Clock::now();
        // With false, Select keeps waiting through about fifteen signals and reports TIMEOUT only
        // after the full 300 ms.
        EXPECT_EQ(select.select(&c, 300, false), swss::Select::TIMEOUT);
        EXPECT_GE(elapsedMs(start), 300);
    }
    {
        SCOPED_TRACE("without interrupt_on_signal an object still ends the wait");
        SignalPeppering signals;
        std::thread notifier([&idle] {
            std::this_thread::sleep_for(milliseconds(120));
            idle.notify();
        });
        EXPECT_EQ(select.select(&c, -1, false), swss::Select::OBJECT);
        EXPECT_EQ(c, &idle);
        notifier.join();
    }
}

TEST(SelectTest, RemovedObjectsAreNoLongerReported)
{
    FakeSource a(0), b(0);
    swss::Select select;
    select.addSelectables({&a, &b});
    select.addSelectable(&a); // the same descriptor again: ignored

    a.notify();
    b.notify();
    // a is removed while its wake-up is still pending, and that wake-up is never reported.
    select.removeSelectable(&a);
    EXPECT_EQ(drain(select), std::vector<swss::Selectable*>{&b});

    {
        SCOPED_TRACE("removing an object that stays ready drops it");
        b.queued = 5;
        b.notify();
        // With queued at 5, b stays ready after this single hand-out.
        ASSERT_EQ(drain(select, 1), std::vector<swss::Selectable*>{&b});
        select.removeSelectable(&b);
        // Removing b also drops its place among the ready objects.
        EXPECT_TRUE(select.isQueueEmpty());
        EXPECT_TRUE(drain(select).empty());
    }

    select.removeSelectable(&b); // unknown now: ignored
    select.addSelectable(&a);
    a.notify();
    EXPECT_EQ(drain(select), std::vector<swss::Selectable*>{&a}) << "an object can come back";
}

TEST(SelectableEventTest, ReadableOnlyAfterNotifyAndWakesOnce)
{
    swss::SelectableEvent event(3);
    EXPECT_EQ(event.getPri(), 3);
    swss::Select select;
    select.addSelectable(&event);
    EXPECT_TRUE(drain(select).empty()) << "not notified";

    event.notify();
    event.notify();
    event.notify();
    EXPECT_EQ(drain(select), std::vector<swss::Selectable*>{&event}) << "several notifies wake once";
    // Select's own read already took the count of three, so reading again yields 0.
    EXPECT_EQ(event.readData(), 0u) << "the read emptied it";

    event.notify();
    event.notify();
    // Without a select in between, readData returns the sum of the notifies, 2, and resets the
    // count.
    EXPECT_EQ(event.readData(), 2u);
}

TEST(SelectTest, ResultNames)
{
    // The result codes keep these integer values, and resultToString gives an enumerator's name.
    EXPECT_EQ(swss::Select::OBJECT, 0);
    EXPECT_EQ(swss::Select::ERROR, 1);
    EXPECT_EQ(swss::Select::TIMEOUT, 2);
    EXPECT_EQ(swss::Select::SIGNALINT, 3);
    EXPECT_EQ(swss::Select::resultToString(swss::Select::SIGNALINT), "SIGNALINT");
}

} // namespace
