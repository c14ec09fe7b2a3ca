/*
 * Tests RecordList, which owns its records through a table of compare, clone and release
 * functions. Positions count from one, with 0 acting as 1. Inserts past the end append, while
 * removals and lookups past the end return 0 or null. Clones are deep, and each record is released
 * once. A global counter bumped by ReleaseItem checks releases, and death tests cover use before
 * initialisation and a failed storage allocation.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "config/record_list.h"
#include "config/records.h"
#include "transport/memory.h"

namespace kaldex {
namespace {

// A minimal record, so the list mechanics can be observed independently of
// the configuration records.
struct Item {
    int id;
    int tag;
};

// Counts ReleaseItem calls; it is reset in SetUp and again before each step whose releases are
// checked.
int g_released = 0;

// Equal ids give 0 and any other pair -1; only equality matters to these tests.
int CompareItems(const Item& a, const Item& b) { return a.id == b.id ? 0 : -1; }
Item* CloneItem(const Item& item) {
    // Records come from AllocateRecord and go back through FreeRecord in ReleaseItem, so the two
    // must stay paired.
    Item* copy = AllocateRecord<Item>();
    *copy = item;
    return copy;
}
void ReleaseItem(Item* item) {
    ++g_released;
    FreeRecord(item);
}

// The table the list calls to compare, clone and release its records.
constexpr RecordListOps<Item> kItemOps{CompareItems, CloneItem, ReleaseItem};

Item* NewItem(int id, int tag = 0) {
    Item* item = AllocateRecord<Item>();
    item->id = id;
    item->tag = tag;
    return item;
}

RecordList<Item> ListOf(std::initializer_list<int> ids) {
    RecordList<Item> list(kItemOps);
    for (int id : ids) list.Append(NewItem(id));
    return list;
}

std::vector<int> Ids(const RecordList<Item>& list) {
    std::vector<int> ids;
    for (const Item* item : list) ids.push_back(item->id);
    return ids;
}

class RecordListTest : public ::testing::Test {
protected:
    void SetUp() override { g_released = 0; }
};

constexpr std::size_t kBeyondAll = std::numeric_limits<std::size_t>::max();

TEST_F(RecordListTest, AppendReturnsTheNewCount) {
    RecordList<Item> list(kItemOps);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Append(NewItem(1)), 1u);
    EXPECT_EQ(list.Append(NewItem(2)), 2u);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2}));
}

TEST_F(RecordListTest, InsertAtPlacesTheRecordAtTheGivenPosition) {
    struct Case {
        std::size_t position;
        std::size_t expectedPosition;
        std::vector<int> expected;
    };
    // Position 0 acts like 1 and anything past count + 1 appends. The return is where the record
    // ended up; for example, 5 on a list of three gives 4.
    const Case cases[] = {
        {0, 1, {9, 1, 2, 3}}, {1, 1, {9, 1, 2, 3}}, {2, 2, {1, 9, 2, 3}},          {3, 3, {1, 2, 9, 3}},
        {4, 4, {1, 2, 3, 9}}, {5, 4, {1, 2, 3, 9}}, {kBeyondAll, 4, {1, 2, 3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        RecordList<Item> list = ListOf({1, 2, 3});
        EXPECT_EQ(list.InsertAt(NewItem(9), c.position), c.expectedPosition);
        EXPECT_EQ(Ids(list), c.expected);
        EXPECT_EQ(list.ElementAt(c.expectedPosition)->id, 9);
    }
}

TEST_F(RecordListTest, InsertAtIntoAnEmptyListGivesPositionOne) {
    for (std::size_t position : {std::size_t{0}, std::size_t{1}, std::size_t{7}, kBeyondAll}) {
        RecordList<Item> list(kItemOps);
        EXPECT_EQ(list.InsertAt(NewItem(5), position), 1u);
        EXPECT_EQ(Ids(list), (std::vector<int>{5}));
    }
}

TEST_F(RecordListTest, RemoveAtReleasesExactlyTheRemovedRecord) {
    struct Case {
        std::size_t position;
        int result;
        std::vector<int> expected;
    };
    // Removal returns 1 and releases one record when the position exists (0 again meaning 1);
    // otherwise it returns 0 and releases nothing.
    const Case cases[] = {
        {0, 1, {2, 3}}, {1, 1, {2, 3}}, {2, 1, {1, 3}}, {3, 1, {1, 2}}, {4, 0, {1, 2, 3}}, {kBeyondAll, 0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        RecordList<Item> list = ListOf({1, 2, 3});
        g_released = 0;
        EXPECT_EQ(list.RemoveAt(c.position), c.result);
        EXPECT_EQ(g_released, c.result);
        EXPECT_EQ(Ids(list), c.expected);
    }
}

TEST_F(RecordListTest, RemoveAtOnAnEmptyListReportsZero) {
    RecordList<Item> list(kItemOps);
    EXPECT_EQ(list.RemoveAt(0), 0);
    EXPECT_EQ(list.RemoveAt(1), 0);
    EXPECT_EQ(g_released, 0);
}

TEST_F(RecordListTest, ElementAtCountsFromOneAndEndsWithNull) {
    RecordList<Item> list = ListOf({1, 2, 3});
    // Position 0 yields the first record, the same as position 1.
    EXPECT_EQ(list.ElementAt(0)->id, 1);
    EXPECT_EQ(list.ElementAt(1)->id, 1);
    EXPECT_EQ(list.ElementAt(3)->id, 3);
    EXPECT_EQ(list.ElementAt(4), nullptr);
    EXPECT_EQ(list.ElementAt(kBeyondAll), nullptr);

    RecordList<Item> empty(kItemOps);
    EXPECT_EQ(empty.ElementAt(0), nullptr);
    EXPECT_EQ(empty.ElementAt(1), nullptr);
}

TEST_F(RecordListTest, CloneCopiesEveryRecordInOrderAndIndependently) {
    RecordList<Item> original = ListOf({4, 5, 6});
    {
        RecordList<Item> copy = original.Clone();
        EXPECT_EQ(Ids(copy), (std::vector<int>{4, 5, 6}));
        // Different pointers at every position show the clone holds records of its own.
        for (std::size_t p = 1; p <= 3; ++p) EXPECT_NE(copy.ElementAt(p), original.ElementAt(p));

        copy.ElementAt(1)->id = 40;
        copy.RemoveAt(3);
        copy.Append(NewItem(7));
        EXPECT_EQ(Ids(original), (std::vector<int>{4, 5, 6}));
        // Resetting here limits the count to the clone's destruction at the closing brace.
        g_released = 0;
    }
    EXPECT_EQ(g_released, 3);  // the clone's own records, not the original's
    EXPECT_EQ(Ids(original), (std::vector<int>{4, 5, 6}));
}

TEST_F(RecordListTest, DestroyReleasesEveryRecordOnce) {
    {
        RecordList<Item> list = ListOf({1, 2, 3});
        // After the move only "moved" owns the records; four releases in all show none was
        // released twice.
        RecordList<Item> moved = std::move(list);
        EXPECT_EQ(Ids(moved), (std::vector<int>{1, 2, 3}));
        RecordList<Item> target = ListOf({8});
        target = std::move(moved);  // releases target's own record
        EXPECT_EQ(g_released, 1);
        EXPECT_EQ(Ids(target), (std::vector<int>{1, 2, 3}));
    }
    // Three records from the moved-to list plus target's original one.
    EXPECT_EQ(g_released, 4);
}

// --- fatal paths -------------------------------------------------------------

// Runs the death-test child as a fresh process so that it can be given its own
// environment.
class ThreadsafeDeathStyle {
public:
    // Keeps the current style so the destructor restores it for later tests.
    ThreadsafeDeathStyle() : previous_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    ~ThreadsafeDeathStyle() { GTEST_FLAG_SET(death_test_style, previous_); }

private:
    std::string previous_;
};

// The flag is cleared in the child process only, so the parent's lists stay usable.
TEST(RecordListDeathTest, CreatingAListBeforeInitialisationAborts) {
    ThreadsafeDeathStyle style;
    EXPECT_EXIT(
        {
            detail::SetRecordListsInitialised(false);
            RouteList routes = MakeRouteList();
        },
        ::testing::KilledBySignal(SIGABRT), "^Class list not initialised \n$");
}

TEST(RecordListDeathTest, ListStorageAllocationFailureEndsWithStatus99) {
    ThreadsafeDeathStyle style;
    // Under AddressSanitizer an impossible request is fatal in the allocator
    // itself; the child must see the null return like a normal run does (the
    // sanitizer then still prints a warning line before ours).
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string previous = old ? old : "";
    setenv("ASAN_OPTIONS", (previous + ":allocator_may_return_null=1").c_str(), 1);

    // 2^56 pointers of eight bytes each ask for 2^59 bytes, the 576460752303423488 in the expected
    // message.
    constexpr std::size_t kPointers = std::size_t{1} << 56;
    EXPECT_EXIT(detail::ZeroedAllocator<RouteEntry*>().allocate(kPointers), ::testing::ExitedWithCode(99),
                "(^|\n)Memory Allocation Error - Try To Alloc 576460752303423488 Bytes\n$");

    // Puts ASAN_OPTIONS back as it was, so the change does not reach later tests.
    if (old) {
        setenv("ASAN_OPTIONS", previous.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

}  // namespace
}  // namespace kaldex
