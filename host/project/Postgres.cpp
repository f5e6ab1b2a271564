// The PostgreSQL connection and statements of the database layer.
#include "host/project/Postgres.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <vector>

namespace pg {

namespace {

// The key of the transaction-level advisory lock that every write takes.
constexpr const char* kBeginWrite = "BEGIN; SELECT pg_advisory_xact_lock(1886152292)";

// sql with its numbered parameters (?1) in the server's spelling ($1), outside quoted
// text; count receives the highest number.
std::string serverSpelling(const char* sql, int& count) {
    std::string out;
    count = 0;
    char quote = 0;
    for (const char* p = sql; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        } else if (*p == '?' && p[1] >= '0' && p[1] <= '9') {
            int n = int(std::strtol(p + 1, nullptr, 10));
            if (n > count) count = n;
            out += '$';
            continue;
        }
        out += *p;
    }
    return out;
}

std::string trimmed(const char* message) {
    std::string m = message ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

} // namespace

class Statement final : public sql::Statement {
public:
    Statement(Connection& db, std::string name, int params) : db_(db), name_(std::move(name)), values_(size_t(params)) {}
    ~Statement() override { clear(); }

    void bindInt(int i, int64_t v) override { set(i, std::to_string(v)); }
    void bindReal(int i, double v) override {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        set(i, buf);
    }
    void bindText(int i, const String& v) override { set(i, std::string(v.c_str(), v.size())); }

    int step() override {
        if (!result_ && !execute()) return -1;
        return ++row_ < PQntuples(result_) ? 1 : 0;
    }
    int64_t int64(int col) const override {
        const char* v = PQgetvalue(result_, row_, col);
        if (*v == 't') return 1; // a boolean
        return std::strtoll(v, nullptr, 10);
    }
    double real(int col) const override { return std::strtod(PQgetvalue(result_, row_, col), nullptr); }
    String text(int col) const override {
        return String(PQgetvalue(result_, row_, col), size_t(PQgetlength(result_, row_, col)));
    }
    bool isNull(int col) const override { return PQgetisnull(result_, row_, col) != 0; }
    void reset() override {
        clear();
        for (auto& v : values_) v.reset();
    }

private:
    void set(int i, std::string v) {
        if (i >= 1 && size_t(i) <= values_.size()) values_[size_t(i - 1)] = std::move(v);
    }
    bool execute() {
        std::vector<const char*> values;
        for (const auto& v : values_) values.push_back(v ? v->c_str() : nullptr);
        result_ = PQexecPrepared(db_.conn_, name_.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0);
        ExecStatusType status = PQresultStatus(result_);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            db_.setError(int(status), trimmed(PQresultErrorMessage(result_)));
            clear();
            return false;
        }
        db_.changes_ = std::strtoll(PQcmdTuples(result_), nullptr, 10);
        row_ = -1;
        return true;
    }
    void clear() {
        if (result_) PQclear(result_);
        result_ = nullptr;
    }

    Connection& db_;
    const std::string name_;
    std::vector<std::optional<std::string>> values_;
    PGresult* result_ = nullptr;
    int row_ = -1;
};

Connection::~Connection() { close(); }

bool Connection::open(const std::string& uri) {
    close();
    uri_ = uri;
    // The URI's own settings win over these defaults (later keywords override earlier).
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {"10", "playfile", uri.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        setError(-1, conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory");
        close();
        return false;
    }
    // Notices (a NOTICE that a table exists already, say) are not the user's business.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    return exec("SET client_min_messages = warning; SET TIME ZONE 'UTC'");
}

void Connection::close() {
    dropStatements();
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

void Connection::failFromConnection() { setError(-1, conn_ ? trimmed(PQerrorMessage(conn_)) : "not connected"); }

std::unique_ptr<sql::Statement> Connection::prepare(const char* sql) {
    int params = 0;
    std::string text = serverSpelling(sql, params);
    std::string name = "s" + std::to_string(++statements_);
    PGresult* r = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) setError(int(PQresultStatus(r)), trimmed(PQresultErrorMessage(r)));
    PQclear(r);
    if (!ok) return nullptr;
    return std::make_unique<Statement>(*this, std::move(name), params);
}

bool Connection::exec(const char* sql) {
    if (!conn_) {
        setError(-1, "the database is not open");
        return false;
    }
    // Several statements in one string come back as one result per statement; the
    // first failure ends the string.
    if (!PQsendQuery(conn_, sql)) {
        failFromConnection();
        return false;
    }
    bool ok = true;
    while (PGresult* r = PQgetResult(conn_)) {
        ExecStatusType status = PQresultStatus(r);
        if (ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            setError(int(status), trimmed(PQresultErrorMessage(r)));
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            lastState_ = state ? state : "";
            ok = false;
        }
        if (ok) changes_ = std::strtoll(PQcmdTuples(r), nullptr, 10);
        // COMMIT of a transaction that had failed answers ROLLBACK: not a success.
        if (ok && std::strcmp(PQcmdStatus(r), "ROLLBACK") == 0 && std::strstr(sql, "COMMIT")) {
            setError(-1, "the transaction was rolled back");
            ok = false;
        }
        PQclear(r);
    }
    return ok;
}

int64_t Connection::scalar(const char* sql, int64_t fallback) {
    if (!conn_) return fallback;
    PGresult* r = PQexec(conn_, sql);
    int64_t v = fallback;
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) v = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    } else {
        setError(int(PQresultStatus(r)), trimmed(PQresultErrorMessage(r)));
    }
    PQclear(r);
    return v;
}

bool Connection::reconnect() {
    if (!conn_) return open(uri_);
    dropStatements();
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
        failFromConnection();
        return false;
    }
    if (!exec("SET client_min_messages = warning; SET TIME ZONE 'UTC'")) return false;
    if (onReconnect_) onReconnect_();
    return true;
}

bool Connection::execReconnecting(const char* sql) {
    lastState_.clear();
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && exec(sql)) return true;
    // A statement that failed on a healthy connection fails for a reason of its own;
    // the server ending the session (class 57P: operator intervention, 08: connection
    // exception) may be reported before the connection reads as closed.
    const bool ended = lastState_.rfind("57P", 0) == 0 || lastState_.rfind("08", 0) == 0;
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && !ended) return false;
    return reconnect() && exec(sql);
}

bool Connection::beginRead() { return execReconnecting("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }

bool Connection::begin(bool) { return execReconnecting(kBeginWrite); }

bool Connection::commit() {
    if (commitNotice_.empty()) return exec("COMMIT");
    return exec((commitNotice_ + "; COMMIT").c_str());
}

void Connection::rollback() {
    if (inTransaction()) PQclear(PQexec(conn_, "ROLLBACK"));
}

bool Connection::inTransaction() const {
    if (!conn_) return false;
    PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

int Connection::waitForNotifications(int wakeFd, int timeoutMs, const std::string& ignored) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return -1;
    pollfd fds[2] = {{PQsocket(conn_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int rc = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (rc < 0 && errno != EINTR) return -1;
    if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) return -1;
    int seen = 0;
    while (PGnotify* n = PQnotifies(conn_)) {
        if (ignored.empty() || ignored != n->extra) ++seen;
        PQfreemem(n);
    }
    return seen;
}

std::string withoutPassword(const std::string& uri) {
    // scheme://user:password@host/...: the password is between the first ':' after the
    // scheme and the '@'.
    size_t scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    size_t at = uri.find('@', scheme + 3);
    size_t colon = uri.find(':', scheme + 3);
    if (at == std::string::npos || colon == std::string::npos || colon > at) return uri;
    return uri.substr(0, colon) + uri.substr(at);
}

} // namespace pg
