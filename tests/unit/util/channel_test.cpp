#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::util {
namespace {

TEST(Channel, DeliversInOrder) {
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.recv(), i);
  EXPECT_TRUE(rx.drain().empty());
  tx.send(9);
  EXPECT_EQ(rx.recv(), 9);
}

TEST(Channel, DrainTakesEverythingWaiting) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(rx.drain().empty());
  tx.send("a");
  tx.send("b");
  tx.send("c");
  EXPECT_EQ(rx.drain(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(rx.drain().empty());
  tx.send("d");
  EXPECT_EQ(rx.recv(), "d");
}

TEST(Channel, MoveOnlyItems) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  tx.send(std::make_unique<int>(4));
  auto item = rx.recv();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, 4);
}

TEST(Channel, ManyProducersOnThreads) {
  constexpr int PRODUCERS = 6;
  constexpr int EACH = 2000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  {
    std::vector<std::jthread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
      threads.emplace_back([p, sender = tx] mutable {
        for (int i = 0; i < EACH; ++i) sender.send({p, i});
      });
    }
    Sender<std::pair<int, int>> gone = std::move(tx);
  }
  // Every producer's items arrive, each producer's in its own order, and recv ends once
  // all producers (and their copies) are gone.
  std::vector<int> next(PRODUCERS, 0);
  int total = 0;
  while (auto item = rx.recv()) {
    auto [p, i] = *item;
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
    ++total;
  }
  EXPECT_EQ(total, PRODUCERS * EACH);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, RecvWaitsForASenderOnAnotherThread) {
  auto [tx, rx] = make_channel<int>();
  std::jthread producer([sender = std::move(tx)] mutable {
    sender.send(1);
    sender.send(2);
  });
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);  // the producer's sender died with its lambda
}

TEST(Channel, RecvEndsOnlyWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  auto copy = std::make_optional(tx);
  {
    Sender<int> last = std::move(tx);
    last.send(1);
  }
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_TRUE(rx.drain().empty());
  EXPECT_FALSE(rx.closed());
  copy->send(2);
  copy.reset();
  // Items queued before the last sender left are still delivered.
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.closed());
}

// The hook a reader waiting on something else is woken by: once per item sent, from the
// sending thread, and by nothing else.
TEST(Channel, EverySendRunsTheHook) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<int> woken{0};
  tx.send(0);  // before the hook: nothing to run
  rx.on_send([&] { woken.fetch_add(1); });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([sender = tx] mutable {
      for (int i = 0; i < 25; ++i) sender.send(i);
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(woken.load(), 100);
  EXPECT_EQ(rx.drain().size(), 101u);
  EXPECT_EQ(woken.load(), 100);  // receiving wakes nobody
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  auto counted = std::make_shared<int>(0);
  tx.send(counted);
  { Receiver<std::shared_ptr<int>> gone = std::move(rx); }
  EXPECT_EQ(counted.use_count(), 1);  // queued items were released with the receiver
  EXPECT_FALSE(tx.send(counted));
  Sender<std::shared_ptr<int>> copy = tx;
  EXPECT_FALSE(copy.send(counted));
}

TEST(Channel, AssigningSendersKeepsTheCount) {
  auto [tx, rx] = make_channel<int>();
  auto [other_tx, other_rx] = make_channel<int>();
  Sender<int> a = tx;
  a = other_tx;  // a leaves the first channel
  Sender<int> moved = std::move(tx);
  { Sender<int> drop = std::move(moved); }
  EXPECT_TRUE(rx.closed());
  EXPECT_FALSE(other_rx.closed());
  a.send(3);
  EXPECT_EQ(other_rx.drain(), std::vector<int>{3});
}

}  // namespace
}  // namespace tarnwick::util
