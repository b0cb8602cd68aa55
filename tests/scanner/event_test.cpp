/*
 * Pins the exact JSON text of scan events and the behaviour of the bounded channel. The JSON tests
 * mostly compare whole strings, so an added, renamed or dropped key fails them. The channel tests
 * pass plain ints through small capacities, with copied senders, to check order, closing and
 * blocking.
 */
#include <gtest/gtest.h>

#include <thread>

#include "scanner/event.h"

namespace {

using namespace orv::scanner;

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(EventJson, EachKindWrittenWithSortedKeys) {
  EXPECT_EQ(dump(Event(Event::Start{"/home/u", 3}).to_json()), R"({"epoch":3,"path":"/home/u","t":"start"})");

  Event::Progress p;
  p.cur = "/home/u/a";
  p.bytes = 10;
  p.files = 2;
  p.dirs = 5;
  p.epoch = 3;
  p.done_dirs = 1;
  p.total_dirs = 4;
  EXPECT_EQ(dump(Event(p).to_json()),
            R"({"bytes":10,"cur":"/home/u/a","dirs":5,"done_dirs":1,"epoch":3,"files":2,"t":"progress","total_dirs":4})");

  Event::Done d;
  d.bytes = 7;
  d.files = 1;
  d.dirs = 2;
  d.elapsed_ms = 1999;
  d.epoch = 9;
  EXPECT_EQ(dump(Event(d).to_json()), R"({"bytes":7,"dirs":2,"elapsed_ms":1999,"epoch":9,"files":1,"t":"done"})");
  // Cancelling changes only the tag "t", from "done" to "cancel"; the counts stay.
  d.cancelled = true;
  EXPECT_EQ(dump(Event(d).to_json()), R"({"bytes":7,"dirs":2,"elapsed_ms":1999,"epoch":9,"files":1,"t":"cancel"})");
}

TEST(EventJson, HostileNamesBecomeValidText) {
  Event::Progress p;
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD (EF BF BD).
  p.cur = "/t/\xFF\xFEname\nx\x01";
  const std::string text = Event(p).to_json().dump();  // the default (strict) dump must not throw
  EXPECT_NE(text.find("\xEF\xBF\xBD\xEF\xBF\xBDname\\nx\\u0001"), std::string::npos) << text;
}

TEST(Channel, KeepsOrderAndClosesWhenTheLastSenderGoes) {
  auto [tx, rx] = make_channel<int>(4);
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  tx.reset();
  EXPECT_FALSE(rx.closed());
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  // Empty but still open, since tx2 lives: the timed receive gives up, where a plain recv() would
  // wait on.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)), std::nullopt);
  EXPECT_FALSE(rx.closed());
  tx2.reset();
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, FullChannelBlocksUntilRoomAndReceiverGoneWakesSenders) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<int> results{0};
  std::atomic<int> failures{0};
  std::thread a([&, s = tx]() mutable {
    if (s.send(2)) ++results; else ++failures;
  });
  EXPECT_EQ(rx.recv(), 1);  // makes room: the blocked sender gets through
  // After the join, 2 fills the single slot, so the next send must wait.
  a.join();
  EXPECT_EQ(results.load(), 1);
  // The channel is full again; a sender blocked now must be released by the receiver's end.
  std::thread b([&, s = tx]() mutable {
    if (s.send(3)) ++results; else ++failures;
  });
  // Gives b time to block; if it starts late, its send fails anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  b.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_FALSE(tx.send(4));  // fails at once once the receiver is gone
}

}  // namespace
