#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "db.h"

namespace orvik::svc {

namespace {

bool looks_integer(const std::string& s) {
  if (s.empty() || s.size() > 18) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size() || (s[i] == '0' && s.size() > i + 1)) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// WAL checkpoints. SQLite's own automatic checkpoint runs inside the COMMIT that takes the log past
// 1,000 pages, on the writing connection: under load that was one commit in a few dozen, held for
// the whole copy and its two fsyncs (5-18 ms), with every reservation and charge queued behind it.
// Here a commit only signals once 1,000 pages have been added since the last copy, and a thread
// with a connection of its own copies the log into the database (a passive checkpoint, which never
// blocks a writer). Such a checkpoint cannot start the log over while writes keep coming, so the
// log is bounded: once it passes kWalLimitPages the writer checkpoints itself, copying only what
// the background has not yet copied (a few ms, about once a second under full load), and the next
// transaction starts the log from its beginning. The log file keeps its largest size until the
// service stops.
constexpr int kCheckpointPages = 1000;
constexpr int kWalLimitPages = 16000;  // 64 MB of log at 4 KB pages

class SqliteDb;

class SqliteTx : public SqlTx {
 public:
  explicit SqliteTx(SqliteDb& db) : db_(db) {}
  Rows query(const std::string& sql, const Params& params) override;

 private:
  SqliteDb& db_;
};

class SqliteDb : public SqlDb {
 public:
  explicit SqliteDb(const std::string& path) {
    // The file holds the keys: create it owner-only before SQLite does (its -wal and -shm files
    // take the same mode).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "не открывается база " + path);
    ::close(fd);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      const std::string msg = db_ ? sqlite3_errmsg(db_) : "нет памяти";
      sqlite3_close(db_);
      throw std::runtime_error("SQLite: " + msg);
    }
    sqlite3_busy_timeout(db_, 15000);
    exec("PRAGMA journal_mode=WAL");
    // WAL with synchronous=NORMAL survives a crash of the process (kill -9) without losing a
    // committed transaction; only a power cut may lose the last ones.
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    path_ = path;
    sqlite3_wal_hook(db_, &SqliteDb::on_wal, this);  // replaces the automatic checkpoint
  }
  ~SqliteDb() override {
    {
      std::lock_guard lock(ckpt_mu_);
      ckpt_stop_ = true;
    }
    ckpt_cv_.notify_one();
    if (ckpt_thread_.joinable()) ckpt_thread_.join();
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }

  void transact(const std::function<void(SqlTx&)>& fn) override {
    std::lock_guard lock(mu_);
    exec("BEGIN IMMEDIATE");
    try {
      SqliteTx tx(*this);
      fn(tx);
      exec("COMMIT");
    } catch (...) {
      exec_quiet("ROLLBACK");
      throw;
    }
  }
  std::string kind() const override { return "sqlite"; }

  Rows run(const std::string& sql, const Params& params) {
    sqlite3_stmt* st = prepare(sql);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (size_t i = 0; i < params.size(); ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "$%zu", i + 1);
      const int idx = sqlite3_bind_parameter_index(st, name);
      if (idx == 0) throw std::logic_error("SQLite: нет параметра " + std::string(name) + " в " + sql);
      const std::string& p = params[i];
      if (looks_integer(p))
        sqlite3_bind_int64(st, idx, std::stoll(p));
      else
        sqlite3_bind_text(st, idx, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    }
    Rows rows;
    while (true) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        const int ext = sqlite3_extended_errcode(db_);
        const std::string msg = sqlite3_errmsg(db_);
        sqlite3_reset(st);
        if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) throw UniqueViolation(msg);
        throw std::runtime_error("SQLite: " + msg);
      }
      Row row;
      const int n = sqlite3_column_count(st);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row.emplace_back(std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(st);
    return rows;
  }

 private:
  sqlite3_stmt* prepare(const std::string& sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_) + " в " + sql);
    cache_.emplace(sql, st);
    return st;
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(std::string("SQLite: ") + msg + " в " + sql);
    }
  }
  void exec_quiet(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  // After every commit of this connection, with the pages now in the log (on the writing thread).
  static int on_wal(void* self, sqlite3* db, const char* name, int pages) {
    auto* me = static_cast<SqliteDb*>(self);
    int copied = me->ckpt_copied_;
    if (pages < copied) me->ckpt_copied_ = copied = 0;  // the log started over
    if (pages >= kWalLimitPages) {
      // Only one checkpoint runs at a time: one of the background's at this moment would make
      // ours return at once with nothing done, and the log would grow on. Wait for it instead.
      std::lock_guard run(me->ckpt_run_mu_);
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    else if (pages - copied >= kCheckpointPages && !me->ckpt_wanted_.exchange(true))
      me->want_checkpoint();
    return SQLITE_OK;
  }

  void want_checkpoint() {
    {
      std::lock_guard lock(ckpt_mu_);
      if (ckpt_stop_) return;
      if (!ckpt_thread_.joinable()) ckpt_thread_ = std::thread([this] { checkpoints(); });
    }
    ckpt_cv_.notify_one();
  }

  void checkpoints() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;  // the writer's own checkpoint at the limit still bounds the log
    } else {
      sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    std::unique_lock lock(ckpt_mu_);
    while (true) {
      ckpt_cv_.wait(lock, [this] { return ckpt_stop_ || ckpt_wanted_; });
      if (ckpt_stop_) break;
      lock.unlock();
      ckpt_wanted_ = false;  // a commit from now on may ask again
      int log = 0, copied = 0;
      std::unique_lock run(ckpt_run_mu_);
      if (db && sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK)
        ckpt_copied_ = copied;
      run.unlock();
      lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
  }

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::atomic<bool> ckpt_wanted_{false};
  std::atomic<int> ckpt_copied_{0};  // pages of the log already in the database, as last seen
  std::mutex ckpt_mu_;
  std::mutex ckpt_run_mu_;  // held while a checkpoint of ours runs
  std::condition_variable ckpt_cv_;
  bool ckpt_stop_ = false;
  std::thread ckpt_thread_;
};

Rows SqliteTx::query(const std::string& sql, const Params& params) { return db_.run(sql, params); }

}  // namespace

std::unique_ptr<SqlDb> open_sqlite(const std::string& path) { return std::make_unique<SqliteDb>(path); }

bool is_postgres_url(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SqlDb> open_db(const std::string& url, int pool) {
  if (is_postgres_url(url)) return open_postgres(url, pool);
  std::string path = url;
  if (path.rfind("sqlite://", 0) == 0)
    path = path.substr(9);
  else if (path.rfind("sqlite:", 0) == 0)
    path = path.substr(7);
  if (path.empty()) throw std::runtime_error("пустой путь к базе SQLite");
  return open_sqlite(path);
}

}  // namespace orvik::svc
