#pragma once
// The narrow SQL layer under the store: one statement at a time with text parameters ($1, $2, …),
// always bound, never pasted into the SQL. Two back-ends: SQLite (one file, WAL) and PostgreSQL.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::svc {

using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;
using Params = std::vector<std::string>;

// A unique or primary key constraint said no.
class UniqueViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqlTx {
 public:
  virtual ~SqlTx() = default;
  virtual Rows query(const std::string& sql, const Params& params = {}) = 0;
};

class SqlDb {
 public:
  virtual ~SqlDb() = default;
  // Runs `fn` in one transaction: committed when it returns, rolled back when it throws.
  // Safe to call from several threads; each call gets a connection of its own (or waits for one).
  virtual void transact(const std::function<void(SqlTx&)>& fn) = 0;
  // One statement in a transaction of its own.
  virtual Rows single(const std::string& sql, const Params& params) {
    Rows rows;
    transact([&](SqlTx& tx) { rows = tx.query(sql, params); });
    return rows;
  }
  virtual std::string kind() const = 0;  // "sqlite" or "postgresql"
};

// "sqlite:///abs/path", "sqlite:relative/path" or a plain path: SQLite; "postgresql://…" or
// "postgres://…": PostgreSQL with `pool` connections.
std::unique_ptr<SqlDb> open_db(const std::string& url, int pool);
std::unique_ptr<SqlDb> open_sqlite(const std::string& path);
std::unique_ptr<SqlDb> open_postgres(const std::string& url, int pool);

// Whether a store URL names PostgreSQL.
bool is_postgres_url(const std::string& url);

}  // namespace orvik::svc
