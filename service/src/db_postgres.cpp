#include <condition_variable>
#include <mutex>
#include <pqxx/pqxx>
#include <unordered_map>

#include "db.h"

namespace orvik::svc {

namespace {

// A connection and the statements prepared on it: each statement is parsed and planned once per
// connection, later uses send only its name and parameters.
struct PgConn {
  explicit PgConn(const std::string& url) : c(url) {}
  pqxx::connection c;
  std::unordered_map<std::string, std::string> prepared;  // SQL -> statement name

  // The name to run `sql` by, or "" for statements that cannot be prepared (schema changes).
  const std::string& name_of(const std::string& sql) {
    static const std::string none;
    if (auto it = prepared.find(sql); it != prepared.end()) return it->second;
    const auto first = sql.find_first_not_of(" \n\t(");
    const std::string head = first == std::string::npos ? "" : sql.substr(first, 6);
    if (head != "SELECT" && head != "INSERT" && head != "UPDATE" && head != "DELETE" && head.substr(0, 4) != "WITH")
      return none;
    const std::string name = "s" + std::to_string(prepared.size());
    c.prepare(name, sql);
    return prepared.emplace(sql, name).first->second;
  }
};

class PgTx : public SqlTx {
 public:
  PgTx(pqxx::transaction_base& w, PgConn& conn) : w_(w), conn_(conn) {}
  Rows query(const std::string& sql, const Params& params) override {
    pqxx::result r;
    try {
      const std::string& name = conn_.name_of(sql);
      r = name.empty() ? w_.exec_params(sql, pqxx::prepare::make_dynamic_params(params))
                       : w_.exec_prepared(name, pqxx::prepare::make_dynamic_params(params));
    } catch (const pqxx::unique_violation& e) {
      throw UniqueViolation(e.what());
    }
    Rows rows;
    rows.reserve(r.size());
    for (const auto& rec : r) {
      Row row;
      for (const auto& f : rec) {
        if (f.is_null())
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(std::string(f.c_str(), f.size()));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  pqxx::transaction_base& w_;
  PgConn& conn_;
};

// A fixed pool of connections; a broken one is dropped and opened anew on its next use.
class PgDb : public SqlDb {
 public:
  PgDb(std::string url, int pool) : url_(std::move(url)) {
    for (int i = 0; i < pool; ++i) free_.push_back(std::make_unique<PgConn>(url_));
    size_ = pool;
  }

  void transact(const std::function<void(SqlTx&)>& fn) override {
    with_connection([&](PgConn& c) {
      pqxx::work w(c.c);
      PgTx tx(w, c);
      fn(tx);
      w.commit();
    });
  }

  // One statement, committed on its own by the server: a single round trip.
  Rows single(const std::string& sql, const Params& params) override {
    Rows rows;
    with_connection([&](PgConn& c) {
      pqxx::nontransaction w(c.c);
      PgTx tx(w, c);
      rows = tx.query(sql, params);
    });
    return rows;
  }
  std::string kind() const override { return "postgresql"; }

 private:
  template <class Fn>
  void with_connection(Fn fn) {
    std::unique_ptr<PgConn> c = take();
    try {
      if (!c) c = std::make_unique<PgConn>(url_);
      fn(*c);
      give(std::move(c));
    } catch (const pqxx::broken_connection&) {
      give(nullptr);
      throw;
    } catch (...) {
      give(c && c->c.is_open() ? std::move(c) : nullptr);
      throw;
    }
  }

  std::unique_ptr<PgConn> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty() || broken_ > 0; });
    if (!free_.empty()) {
      auto c = std::move(free_.back());
      free_.pop_back();
      return c;
    }
    --broken_;
    return nullptr;
  }
  void give(std::unique_ptr<PgConn> c) {
    {
      std::lock_guard lock(mu_);
      if (c)
        free_.push_back(std::move(c));
      else
        ++broken_;
    }
    cv_.notify_one();
  }

  std::string url_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PgConn>> free_;
  int broken_ = 0;
  int size_ = 0;
};

}  // namespace

std::unique_ptr<SqlDb> open_postgres(const std::string& url, int pool) {
  try {
    return std::make_unique<PgDb>(url, pool);
  } catch (const std::exception&) {
    // libpq's message may quote the connection string with its password: say less.
    throw std::runtime_error("PostgreSQL: не удалось подключиться к базе (проверьте адрес store)");
  }
}

}  // namespace orvik::svc
