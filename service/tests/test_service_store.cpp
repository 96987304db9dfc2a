// The store on SQLite and on a PostgreSQL 15 server that this test starts itself: the same cases
// for both. Charging: never below zero, never twice, exact under concurrency, and holds of a dead
// instance given back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "keys.h"
#include "store.h"
#include "support.h"

using namespace orvik::svc;

namespace {

svctest::Postgres* g_pg = nullptr;

class PgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { pg_ = std::make_unique<svctest::Postgres>(), g_pg = pg_.get(); }
  void TearDown() override {
    g_pg = nullptr;
    pg_.reset();
  }

 private:
  std::unique_ptr<svctest::Postgres> pg_;
};

const auto* const kPgEnv = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    url_ = GetParam() == "sqlite" ? dir_.file("orvik.db") : g_pg->fresh_database();
    store_ = std::make_unique<Store>(url_, 4, settings_);
  }
  svctest::TempDir dir_;
  Settings settings_;
  std::string url_;
  std::unique_ptr<Store> store_;
};

}  // namespace

TEST_P(StoreTest, KeysAreMadeFoundAndAdjusted) {
  const KeyInfo a = store_->create_key("Анна", 5, 100);
  const KeyInfo b = store_->create_key("Борис", 0, 100);
  EXPECT_TRUE(well_formed_key(a.key));
  EXPECT_NE(a.key, b.key);
  EXPECT_NE(a.id, b.id);
  // The program sends keys trimmed and upper-cased; the store accepts what it would send.
  std::string lower = a.key;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  ASSERT_TRUE(store_->find_key(" " + lower + " "));
  EXPECT_EQ(store_->find_key(lower)->name, "Анна");
  EXPECT_FALSE(store_->find_key("ZZZZZZ"));
  EXPECT_EQ(store_->adjust(a.id, 3, "grant", 101), 8);
  EXPECT_EQ(store_->adjust(a.id, -9, "take", 101), std::nullopt);  // never below zero
  EXPECT_EQ(store_->adjust(a.id, -8, "take", 101), 0);
  EXPECT_EQ(store_->find_id(a.id)->balance, 0);
  EXPECT_THROW(store_->create_key("x", -1, 1), std::invalid_argument);
}

TEST_P(StoreTest, ReserveCommitRefundTakeExactlyOne) {
  const KeyInfo k = store_->create_key("Вера", 1, 100);
  const Reservation r = store_->reserve(k.key, "h1", "i1", 100);
  EXPECT_EQ(r.check, KeyCheck::Ok);
  EXPECT_EQ(r.balance, 0);
  EXPECT_EQ(store_->reserve(k.key, "h2", "i1", 100).check, KeyCheck::Empty);  // zero left: refused
  EXPECT_EQ(store_->refund("h1"), 1);
  EXPECT_EQ(store_->refund("h1"), std::nullopt);  // never twice
  EXPECT_FALSE(store_->commit("h1", 100));         // a refunded hold is not charged later
  EXPECT_EQ(store_->reserve(k.key, "h3", "i1", 100).check, KeyCheck::Ok);
  EXPECT_TRUE(store_->commit("h3", 100));
  EXPECT_FALSE(store_->commit("h3", 100));
  EXPECT_EQ(store_->refund("h3"), std::nullopt);
  EXPECT_EQ(store_->find_id(k.id)->balance, 0);
  EXPECT_EQ(store_->ledger_sum(k.id, "answer"), -1);
  EXPECT_EQ(store_->open_holds(), 0);
  EXPECT_EQ(store_->reserve("ABCDE2", "h4", "i1", 100).check, KeyCheck::Unknown);
}

TEST_P(StoreTest, BlockedKeysAreRefusedWithoutACharge) {
  const KeyInfo k = store_->create_key("Глеб", 4, 100);
  ASSERT_TRUE(store_->set_blocked(k.id, true));
  EXPECT_EQ(store_->reserve(k.key, "h1", "i1", 100).check, KeyCheck::Blocked);
  EXPECT_EQ(store_->account(k.key, "2026-12-15").check, KeyCheck::Blocked);
  ASSERT_TRUE(store_->set_blocked(k.id, false));
  EXPECT_EQ(store_->reserve(k.key, "h2", "i1", 100).check, KeyCheck::Ok);
  EXPECT_EQ(store_->find_id(k.id)->balance, 3);
}

// Many threads reserving at once on a few keys: every request is either reserved or refused as
// empty, and the balances end exactly at zero, never below.
TEST_P(StoreTest, ConcurrentReservationsAreExact) {
  std::vector<KeyInfo> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(store_->create_key("k" + std::to_string(i), 30, 100));
  std::atomic<int> ok{0}, empty{0}, other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string hold = "t" + std::to_string(t) + "-" + std::to_string(i);
        const auto r = store_->reserve(keys[static_cast<size_t>(i % 4)].key, hold, "i1", 100);
        if (r.check == KeyCheck::Ok) {
          ++ok;
          if (i % 2) store_->commit(hold, 100); else store_->refund(hold);
        } else if (r.check == KeyCheck::Empty) {
          ++empty;
        } else {
          ++other;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(ok + empty, 160);
  long long committed = 0;
  for (const auto& k : keys) {
    const long long bal = store_->find_id(k.id)->balance;
    EXPECT_GE(bal, 0);
    committed += -store_->ledger_sum(k.id, "answer");
    EXPECT_EQ(bal, 30 + store_->ledger_sum(k.id, "answer")) << "balance = start - charges";
  }
  EXPECT_EQ(store_->open_holds(), 0);
  EXPECT_GT(committed, 0);
}

// The server's path: reservations and refunds grouped into shared transactions, charges in groups
// on their own writer. A request that fails inside a group (here a hold id used twice) must not
// take the others down with it, and a hold is charged once however often it is named.
TEST_P(StoreTest, GroupCommitKeepsRequestsApartAndChargesOnce) {
  const KeyInfo k = store_->create_key("Зоя", 5, 100);
  store_->start_writers();
  struct Outcome {
    std::exception_ptr error;
    Reservation r;
  };
  std::vector<std::pair<std::string, std::promise<Outcome>>> calls;
  for (const char* hold : {"g1", "g2", "g1", "g3"}) calls.emplace_back(hold, std::promise<Outcome>());
  for (auto& [hold, promise] : calls)
    store_->reserve_later(k.key, hold, "i1", 100, [&promise = promise](std::exception_ptr e, const Reservation& r) {
      promise.set_value(Outcome{e, r});
    });
  std::vector<Outcome> got;
  for (auto& [hold, promise] : calls) got.push_back(promise.get_future().get());
  for (size_t i : {0u, 1u, 3u}) {
    EXPECT_FALSE(got[i].error) << calls[i].first;
    EXPECT_EQ(got[i].r.check, KeyCheck::Ok) << calls[i].first;
  }
  EXPECT_TRUE(got[2].error) << "a second hold under the same id is refused";
  EXPECT_EQ(store_->find_id(k.id)->balance, 2);

  std::promise<std::optional<long long>> refunded;
  store_->refund_later(k.key, "g3", [&](std::exception_ptr, std::optional<long long> b) { refunded.set_value(b); });
  EXPECT_EQ(refunded.get_future().get(), 3);

  std::vector<std::promise<bool>> charged(3);
  const char* named[] = {"g1", "g1", "g3"};  // twice the same hold; one already refunded
  for (size_t i = 0; i < 3; ++i)
    store_->charge_later(named[i], 101, [&charged, i](std::exception_ptr e, bool ok) { charged[i].set_value(!e && ok); });
  int charges = 0;
  for (auto& c : charged) charges += c.get_future().get();
  EXPECT_EQ(charges, 1);
  EXPECT_EQ(store_->commit_many({"g2", "g1", "nope"}, 102), std::vector<std::string>{"g2"});
  EXPECT_TRUE(store_->commit_many({"g2"}, 102).empty());
  store_->stop_writers();
  EXPECT_EQ(store_->find_id(k.id)->balance, 3);
  EXPECT_EQ(store_->ledger_sum(k.id, "answer"), -2);
  EXPECT_EQ(store_->open_holds(), 0);
}

// A long run of charges, as a busy service writes them. SQLite's log is copied into the database
// by a checkpointer of its own while the writes go on, and must stay bounded: here it grows past
// 120 MB with no checkpoint, and as much with the background one alone, which never finds the
// writes paused to start the log over. Every charge is still there, exactly once.
TEST_P(StoreTest, LongRunOfChargesStaysExactWithTheLogBounded) {
  const KeyInfo k = store_->create_key("Ира", 5000, 100);
  const int n = GetParam() == "sqlite" ? 3000 : 300;  // PostgreSQL has no such log to fill
  for (int i = 0; i < n; ++i) {
    const std::string hold = "L" + std::to_string(i);
    ASSERT_EQ(store_->reserve(k.key, hold, "i1", 100).check, KeyCheck::Ok);
    ASSERT_TRUE(store_->commit(hold, 100));
  }
  if (GetParam() == "sqlite") {
    struct stat st {};
    ASSERT_EQ(::stat((url_ + "-wal").c_str(), &st), 0);
    EXPECT_LE(st.st_size, 17000LL * (4096 + 24)) << "the log outgrew its bound of 16,000 pages";
  }
  store_.reset();
  Store again(url_, 2, settings_);
  EXPECT_EQ(again.find_id(k.id)->balance, 5000 - n);
  EXPECT_EQ(again.ledger_sum(k.id, "answer"), -n);
  EXPECT_EQ(again.open_holds(), 0);
}

TEST_P(StoreTest, SweepGivesBackHoldsOfSilentInstancesOnly) {
  const KeyInfo k = store_->create_key("Дина", 5, 100);
  store_->heartbeat("alive", 1000);
  store_->heartbeat("dead", 900);
  ASSERT_EQ(store_->reserve(k.key, "a1", "alive", 1000).check, KeyCheck::Ok);
  ASSERT_EQ(store_->reserve(k.key, "d1", "dead", 950).check, KeyCheck::Ok);
  ASSERT_EQ(store_->reserve(k.key, "g1", "never-registered", 950).check, KeyCheck::Ok);
  EXPECT_EQ(store_->find_id(k.id)->balance, 2);
  EXPECT_EQ(store_->sweep(1000, 30), 2);
  EXPECT_EQ(store_->find_id(k.id)->balance, 4);
  EXPECT_EQ(store_->open_holds(), 1);
  EXPECT_TRUE(store_->commit("a1", 1001));  // the live instance still delivers and charges
  EXPECT_EQ(store_->sweep(1001, 30), 0);
}

TEST_P(StoreTest, EarningsAreCappedPerDayAndRulesOverrideSettings) {
  const KeyInfo k = store_->create_key("Егор", 0, 100);
  store_->set_rule("cap_trainer", 5);
  store_->set_rule("task", 3);
  EXPECT_EQ(store_->earn(k.id, "trainer", 4, "2026-12-15", 100), 4);
  EXPECT_EQ(store_->earn(k.id, "trainer", 4, "2026-12-15", 100), 1);  // up to the cap only
  EXPECT_EQ(store_->earn(k.id, "trainer", 4, "2026-12-16", 100), 4);  // a new day
  EXPECT_EQ(store_->earn(k.id, "chat", 2, "2026-12-15", 100), 2);
  EXPECT_THROW(store_->earn(k.id, "casino", 1, "2026-12-15", 100), std::invalid_argument);
  EXPECT_EQ(store_->find_id(k.id)->balance, 11);
  const Account a = store_->account(k.key, "2026-12-15");
  EXPECT_EQ(a.today.at("trainer").got, 5);
  EXPECT_EQ(a.today.at("trainer").cap, 5);
  EXPECT_EQ(a.today.at("chat").got, 2);
  EXPECT_EQ(a.today.at("chat").cap, settings_.caps.at("chat"));
  EXPECT_EQ(a.today.at("site").got, 0);
  EXPECT_EQ(a.rules.at("task"), 3);
  EXPECT_EQ(a.rules.at("site_minutes"), settings_.rules.at("site_minutes"));
  EXPECT_EQ(a.rules.count("cap_trainer"), 0u);
}

TEST_P(StoreTest, ReopeningKeepsDataAndSchema) {
  const KeyInfo k = store_->create_key("Жанна", 7, 100);
  store_.reset();
  Store again(url_, 2, settings_);
  EXPECT_EQ(again.schema_version(), 1);
  EXPECT_EQ(again.find_key(k.key)->balance, 7);
  if (GetParam() == "sqlite") {
    struct stat st {};
    ASSERT_EQ(::stat(url_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the database holds keys";
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
