/*
 * Checks the watched read of an export document and the background reader built on it. parse_dump
 * takes rendered text and a ReadWatch, made of a stop token and a progress callback; the tests
 * record each ReadProgress report, request a stop from inside the callback, and compare the parsed
 * Dump with the one rendered. BackgroundRead reads a file on its own thread, calls its finished
 * callback there, and hands the result over through take(). The Finished helper lets the test
 * thread block until that callback has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "transfer/background_read.hpp"
#include "transfer/dump.hpp"
#include "transfer/read_watch.hpp"
#include "transfer/watched_stream.hpp"

namespace tarnwick::transfer {
namespace {

// The whole error chain a cancelled read must produce, compared as one string.
constexpr const char* CANCELLED = "the read was cancelled";

// A document of many blocks: every server has a user and a history sample.
Dump many_servers(std::size_t count) {
  // The document holds count servers in the tab "big" plus one more, "last", in the tab "small",
  // so many_servers(3000) yields 3001 servers in all.
  Dump dump;
  dump.exported_at = "2024-05-03 12:34:56";
  TabDump tab{.name = "big", .ssh_user = "root", .sudo = false};
  for (std::size_t i = 0; i < count; ++i) {
    ServerDump server{.ssh_hostname = "host" + std::to_string(i) + ".example.com",
                      .ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)};
    server.os_name = "Debian GNU/Linux";
    server.users = {{.name = "root", .keys = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI op@ws"}}};
    server.history = {{.date = "2024-05-01", .security = 1, .updates = 2, .reboot = false}};
    tab.servers.push_back(std::move(server));
  }
  dump.tabs = {std::move(tab), TabDump{.name = "small", .ssh_user = "admin"}};
  dump.tabs[1].servers.push_back(ServerDump{.ssh_hostname = "last", .ip = "10.9.9.9"});
  return dump;
}

TEST(WatchedRead, ReportsBytesThenServersAndReadsTheSameDocument) {
  const Dump dump = many_servers(3000);
  const std::string text = render_dump(dump);
  // The text must span more than four blocks, so that reports arrive while bytes are still being
  // read and not only at the end.
  ASSERT_GT(text.size(), 4 * WatchedText::BLOCK);
  std::vector<ReadProgress> seen;
  // An empty stop token: this read cannot be stopped, and every report is kept in order.
  auto parsed = parse_dump(text, ReadWatch{{}, [&](const ReadProgress& p) { seen.push_back(p); }});
  ASSERT_TRUE(parsed) << parsed.error().chain();
  EXPECT_EQ(*parsed, dump);
  ASSERT_FALSE(seen.empty());
  // Each count may only grow from one report to the next.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
    EXPECT_GE(seen[i].servers, seen[i - 1].servers);
  }
  // The first report comes before the last byte, and the last one gives the full size and all 3001
  // servers.
  EXPECT_LT(seen.front().bytes, text.size());
  const ReadProgress last = seen.back();
  EXPECT_EQ(last.bytes, text.size());
  EXPECT_EQ(last.file_bytes, text.size());
  EXPECT_EQ(last.file_servers, 3001u);
  EXPECT_EQ(last.servers, 3001u);
}

// A stop asked for at some point of the read ends it there, whatever it had read so far.
TEST(WatchedRead, AStopEndsTheReadWhereItIs) {
  const std::string text = render_dump(many_servers(3000));
  struct Case {
    const char* name;
    bool (*stop_when)(const ReadProgress&);
  };
  // Three stop points: before the read starts, once two blocks of bytes are read, and once 512
  // servers have become records.
  const Case cases[] = {
      {"before anything", [](const ReadProgress&) { return true; }},
      {"during the parse",
       [](const ReadProgress& p) { return p.bytes >= 2 * WatchedText::BLOCK; }},
      {"while servers become records", [](const ReadProgress& p) { return p.servers >= 512; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    // Tested on an empty ReadProgress, so the first case stops before parse_dump is even called.
    if (c.stop_when(ReadProgress{})) source.request_stop();
    ReadProgress last;
    std::size_t reports_after_stop = 0;
    auto parsed = parse_dump(text, ReadWatch{source.get_token(), [&](const ReadProgress& p) {
                                               // Counts reports that arrive once the stop was asked
                                               // for; the read must report nothing after that.
                                               if (source.stop_requested()) ++reports_after_stop;
                                               last = p;
                                               if (c.stop_when(p)) source.request_stop();
                                             }});
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().chain(), CANCELLED);
    EXPECT_EQ(reports_after_stop, 0u);
    // The stop came before every server was read, so fewer than 3001 were reported.
    EXPECT_LT(last.servers, 3001u);
  }
}

// Errors of the document keep their texts through the stream of blocks.
TEST(WatchedRead, ParseErrorsNameTheirPlaceAsBefore) {
  std::string text = render_dump(many_servers(1000));
  // An array left open after valid content makes the document unreadable as a whole.
  text += "\nbroken = [\n";
  auto parsed = parse_dump(text, ReadWatch{});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "not a tarnwick export");
  // The outer error keeps its fixed text, and its cause still names the line where parsing failed.
  ASSERT_NE(parsed.error().cause(), nullptr);
  EXPECT_NE(parsed.error().cause()->message().find("(line "), std::string::npos);
}

// The finished callback fires on the reading thread once the result can be taken.
class Finished {
 public:
  // Sets the flag under the lock before waking, so a waiter cannot miss the change.
  void set() {
    const std::lock_guard lock(mutex_);
    done_ = true;
    wake_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a set() that ran before wait(): the flag is already true and wait
    // returns at once.
    wake_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

TEST(BackgroundRead, HandsOverTheDocumentOnceAndTellsWhenDone) {
  const testing::TempDir dir;
  const Dump dump = many_servers(200);
  testing::write_file(dir / "export.toml", render_dump(dump));
  Finished finished;
  // The finished callback runs on the reading thread; the test waits for it before taking the
  // result.
  BackgroundRead read(dir / "export.toml", [&] { finished.set(); });
  finished.wait();
  auto result = read.take();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(**result, dump);
  // take() hands the result over once; a second call returns nothing.
  EXPECT_FALSE(read.take());
  // 200 servers in "big" plus "last" in "small" give 201.
  EXPECT_EQ(read.progress().servers, 201u);
  EXPECT_FALSE(read.cancelled());
}

TEST(BackgroundRead, AReadingErrorArrivesAsTheResult) {
  const testing::TempDir dir;
  Finished finished;
  // The file was never written, so the read fails, and that failure comes back through take() as
  // the result.
  BackgroundRead read(dir / "missing.toml", [&] { finished.set(); });
  finished.wait();
  auto result = read.take();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "reading " + (dir / "missing.toml").string());
}

// Going away in the middle of a read waits for its thread: nothing is left running.
TEST(BackgroundRead, GoingAwayWaitsForTheThread) {
  const testing::TempDir dir;
  // 20000 servers make the read long enough to be under way when the reader goes out of scope.
  testing::write_file(dir / "big.toml", render_dump(many_servers(20000)));
  // Atomic because the callback writes it on the reading thread while the test thread reads it.
  std::atomic<bool> finished = false;
  {
    BackgroundRead read(dir / "big.toml", [&] { finished = true; });
  }
  // The destructor returned only after the thread had finished and called back.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tarnwick::transfer
