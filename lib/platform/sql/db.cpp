#include "lib/platform/sql/db.h"

#include <unordered_map>

namespace convoy::sql {

const Error ErrDBClosed = Error::New("sql: pool closed");
const Error ErrTxDone = Error::New("sql: transaction already ended");

int ResultSet::Column(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return static_cast<int>(i);
  return -1;
}

namespace {

// A pooled connection keeps the statements it prepared for drivers that ask
// for preparing (ErrSkip), so a repeated statement is prepared once per
// connection. Statements close before their connection.
class StmtCacheConn final : public Conn {
 public:
  static constexpr size_t kMaxStmts = 256;
  explicit StmtCacheConn(std::unique_ptr<Conn> inner) : inner_(std::move(inner)) {}
  ~StmtCacheConn() override { Close(); }

  Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& opts) override {
    return inner_->BeginTx(ctx, opts);
  }
  Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query) override {
    return inner_->Prepare(ctx, query);
  }
  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) override {
    auto r = inner_->Exec(ctx, query, args);
    if (r || !Is(r.error(), ErrSkip)) return r;
    CONVOY_ASSIGN_OR_RETURN(Stmt * st, cached(ctx, query));
    return st->Exec(ctx, args);
  }
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                      const std::vector<Value>& args) override {
    auto r = inner_->Query(ctx, query, args);
    if (r || !Is(r.error(), ErrSkip)) return r;
    CONVOY_ASSIGN_OR_RETURN(Stmt * st, cached(ctx, query));
    return st->Query(ctx, args);
  }
  Error Ping(const Context& ctx) override { return inner_->Ping(ctx); }
  Error ResetSession(const Context& ctx) override { return inner_->ResetSession(ctx); }
  Error Close() override {
    for (auto& [q, st] : stmts_) st->Close();
    stmts_.clear();
    return inner_ ? inner_->Close() : Error{};
  }

 private:
  Result<Stmt*> cached(const Context& ctx, const std::string& query) {
    if (auto it = stmts_.find(query); it != stmts_.end()) return it->second.get();
    if (stmts_.size() >= kMaxStmts) {
      for (auto& [q, st] : stmts_) st->Close();
      stmts_.clear();
    }
    CONVOY_ASSIGN_OR_RETURN(auto st, inner_->Prepare(ctx, query));
    Stmt* raw = st.get();
    stmts_.emplace(query, std::move(st));
    return raw;
  }

  std::unique_ptr<Conn> inner_;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> stmts_;
};

struct IdleConn {
  std::unique_ptr<Conn> conn;
  TimePoint created;
};

}  // namespace

struct DB::State {
  std::string dsn;
  std::shared_ptr<Driver> driver;
  Clock* clock;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<IdleConn> idle;
  int numOpen = 0;
  int inUse = 0;
  int maxOpen = 0;
  int maxIdle = 2;
  Duration maxLifetime{0};
  bool closed = false;
  int64_t waitCount = 0;
  int64_t lifetimeClosed = 0;
  int64_t opened = 0;

  bool expired(TimePoint created) const {
    return maxLifetime > Duration::zero() && clock->Now() - created >= maxLifetime;
  }
  // Called with mu held; closes idle connections beyond the limit or past their lifetime.
  void trimIdle(std::vector<std::unique_ptr<Conn>>& toClose) {
    int limit = maxIdle < 0 ? 0 : maxIdle;
    while (static_cast<int>(idle.size()) > limit) {
      toClose.push_back(std::move(idle.front().conn));
      idle.pop_front();
      --numOpen;
    }
  }
};

struct TxHandle::Lease {
  std::shared_ptr<DB::State> st;
  std::unique_ptr<Conn> conn;
  TimePoint created;
  bool bad = false;

  ~Lease() { release(); }
  void release() {
    if (!conn) return;
    std::unique_ptr<Conn> toClose;
    {
      std::lock_guard lk(st->mu);
      --st->inUse;
      bool keep = !bad && !st->closed && static_cast<int>(st->idle.size()) < st->maxIdle;
      if (keep && st->expired(created)) {
        keep = false;
        ++st->lifetimeClosed;
      }
      if (keep) {
        st->idle.push_back({std::move(conn), created});
      } else {
        toClose = std::move(conn);
        --st->numOpen;
      }
    }
    st->cv.notify_all();
    if (toClose) toClose->Close();
  }
  void note(const Error& e) {
    if (e && Is(e, ErrBadConn)) bad = true;
  }
};

DB::DB(std::string driverName, std::string dsn, std::shared_ptr<Driver> driver, Clock* clock)
    : driverName_(std::move(driverName)), st_(std::make_shared<State>()) {
  st_->dsn = std::move(dsn);
  st_->driver = std::move(driver);
  st_->clock = clock ? clock : &RealClock();
}

DB::~DB() { Close(); }

Result<std::shared_ptr<DB>> DB::Open(const std::string& driverName, const std::string& dsn, Clock* clock) {
  CONVOY_ASSIGN_OR_RETURN(auto driver, GetDriver(driverName));
  return std::shared_ptr<DB>(new DB(driverName, dsn, std::move(driver), clock));
}

void DB::SetMaxOpenConns(int n) {
  std::vector<std::unique_ptr<Conn>> toClose;
  {
    std::lock_guard lk(st_->mu);
    st_->maxOpen = n > 0 ? n : 0;
    if (st_->maxOpen > 0 && st_->maxIdle > st_->maxOpen) st_->maxIdle = st_->maxOpen;
    st_->trimIdle(toClose);
  }
  st_->cv.notify_all();
  for (auto& c : toClose) c->Close();
}

void DB::SetMaxIdleConns(int n) {
  std::vector<std::unique_ptr<Conn>> toClose;
  {
    std::lock_guard lk(st_->mu);
    st_->maxIdle = n > 0 ? n : 0;
    if (st_->maxOpen > 0 && st_->maxIdle > st_->maxOpen) st_->maxIdle = st_->maxOpen;
    st_->trimIdle(toClose);
  }
  for (auto& c : toClose) c->Close();
}

void DB::SetConnMaxLifetime(Duration d) {
  std::lock_guard lk(st_->mu);
  st_->maxLifetime = d > Duration::zero() ? d : Duration::zero();
}

DBStats DB::Stats() const {
  std::lock_guard lk(st_->mu);
  DBStats s;
  s.maxOpenConnections = st_->maxOpen;
  s.openConnections = st_->numOpen;
  s.inUse = st_->inUse;
  s.idle = static_cast<int>(st_->idle.size());
  s.waitCount = st_->waitCount;
  s.maxLifetimeClosed = st_->lifetimeClosed;
  s.opened = st_->opened;
  return s;
}

void DB::Close() {
  std::vector<std::unique_ptr<Conn>> toClose;
  {
    std::lock_guard lk(st_->mu);
    if (st_->closed) return;
    st_->closed = true;
    for (auto& ic : st_->idle) toClose.push_back(std::move(ic.conn));
    st_->numOpen -= static_cast<int>(st_->idle.size());
    st_->idle.clear();
  }
  st_->cv.notify_all();
  for (auto& c : toClose) c->Close();
}

Result<std::unique_ptr<TxHandle::Lease>> DB::acquire(const Context& ctx) {
  auto st = st_;
  // Wakes this waiter when its context ends; the callback owns the state it touches.
  DoneRegistration reg;
  bool registered = false;
  std::unique_lock lk(st->mu);
  for (;;) {
    if (st->closed) return Unexpected(ErrDBClosed);
    if (ctx.Done()) return Unexpected(ctx.Err());
    while (!st->idle.empty()) {
      IdleConn ic = std::move(st->idle.front());
      st->idle.pop_front();
      if (st->expired(ic.created)) {
        --st->numOpen;
        ++st->lifetimeClosed;
        lk.unlock();
        ic.conn->Close();
        ic.conn.reset();
        lk.lock();
        continue;
      }
      ++st->inUse;
      auto lease = std::make_unique<TxHandle::Lease>();
      lease->st = st;
      lease->conn = std::move(ic.conn);
      lease->created = ic.created;
      lk.unlock();
      if (Error e = lease->conn->ResetSession(ctx); e) {
        lease->bad = true;
        lease.reset();
        lk.lock();
        continue;
      }
      return lease;
    }
    if (st->maxOpen <= 0 || st->numOpen < st->maxOpen) {
      ++st->numOpen;
      ++st->inUse;
      lk.unlock();
      auto conn = st->driver->Open(st->dsn);
      if (!conn) {
        {
          std::lock_guard g(st->mu);
          --st->numOpen;
          --st->inUse;
        }
        st->cv.notify_all();
        return Unexpected(conn.error());
      }
      auto lease = std::make_unique<TxHandle::Lease>();
      lease->st = st;
      lease->conn = std::make_unique<StmtCacheConn>(std::move(*conn));
      lease->created = st->clock->Now();
      std::lock_guard g(st->mu);
      ++st->opened;
      return lease;
    }
    ++st->waitCount;
    if (!registered) {
      registered = true;
      lk.unlock();
      reg = ctx.OnDone([st] {
        { std::lock_guard g(st->mu); }
        st->cv.notify_all();
      });
      lk.lock();
      continue;
    }
    st->cv.wait(lk);
  }
}

Result<ExecResult> ConnExec(Conn& c, const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  auto r = c.Exec(ctx, query, args);
  if (r || !Is(r.error(), ErrSkip)) return r;
  CONVOY_ASSIGN_OR_RETURN(auto stmt, c.Prepare(ctx, query));
  auto out = stmt->Exec(ctx, args);
  stmt->Close();
  return out;
}

namespace {
Result<ResultSet> readAll(Rows& rows) {
  ResultSet rs;
  rs.columns = rows.Columns();
  std::vector<Value> row;
  for (;;) {
    CONVOY_ASSIGN_OR_RETURN(bool more, rows.Next(row));
    if (!more) break;
    rs.rows.push_back(std::move(row));
    row.clear();
  }
  return rs;
}
}  // namespace

Result<ResultSet> ConnQuery(Conn& c, const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  auto r = c.Query(ctx, query, args);
  if (r) {
    auto rs = readAll(**r);
    (*r)->Close();
    return rs;
  }
  if (!Is(r.error(), ErrSkip)) return Unexpected(r.error());
  CONVOY_ASSIGN_OR_RETURN(auto stmt, c.Prepare(ctx, query));
  auto rows = stmt->Query(ctx, args);
  if (!rows) {
    stmt->Close();
    return Unexpected(rows.error());
  }
  auto rs = readAll(**rows);
  (*rows)->Close();
  stmt->Close();
  return rs;
}

Result<ExecResult> DB::Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  CONVOY_ASSIGN_OR_RETURN(auto lease, acquire(ctx));
  auto r = ConnExec(*lease->conn, ctx, query, args);
  if (!r) lease->note(r.error());
  return r;
}

Result<ResultSet> DB::Query(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  CONVOY_ASSIGN_OR_RETURN(auto lease, acquire(ctx));
  auto r = ConnQuery(*lease->conn, ctx, query, args);
  if (!r) lease->note(r.error());
  return r;
}

Error DB::Ping(const Context& ctx) {
  CONVOY_ASSIGN_OR_RETURN(auto lease, acquire(ctx));
  Error e = lease->conn->Ping(ctx);
  lease->note(e);
  return e;
}

Result<std::unique_ptr<TxHandle>> DB::BeginTx(const Context& ctx, const TxOptions& opts) {
  CONVOY_ASSIGN_OR_RETURN(auto lease, acquire(ctx));
  auto tx = lease->conn->BeginTx(ctx, opts);
  if (!tx) {
    lease->note(tx.error());
    return Unexpected(tx.error());
  }
  return std::unique_ptr<TxHandle>(new TxHandle(std::move(lease), std::move(*tx)));
}

TxHandle::TxHandle(std::unique_ptr<Lease> lease, std::unique_ptr<Tx> tx)
    : lease_(std::move(lease)), tx_(std::move(tx)) {}

TxHandle::~TxHandle() {
  if (tx_) Rollback();
}

Result<ExecResult> TxHandle::Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  if (!tx_) return Unexpected(ErrTxDone);
  auto r = ConnExec(*lease_->conn, ctx, query, args);
  if (!r) lease_->note(r.error());
  return r;
}

Result<ResultSet> TxHandle::Query(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  if (!tx_) return Unexpected(ErrTxDone);
  auto r = ConnQuery(*lease_->conn, ctx, query, args);
  if (!r) lease_->note(r.error());
  return r;
}

Error TxHandle::Commit() {
  if (!tx_) return ErrTxDone;
  Error e = tx_->Commit();
  tx_.reset();
  if (e) {
    lease_->note(e);
    // A failed commit leaves the server's transaction state unknown.
    lease_->bad = true;
  }
  lease_.reset();
  return e;
}

Error TxHandle::Rollback() {
  if (!tx_) return ErrTxDone;
  Error e = tx_->Rollback();
  tx_.reset();
  if (e) lease_->bad = true;
  lease_.reset();
  return e;
}

}  // namespace convoy::sql
