#pragma once

#include <memory>

struct sqlite3_stmt;

// One use of a prepared statement. A statement the store keeps in its cache
// is lent out: when the handle goes away the statement is reset and its
// bindings cleared, ready for the next use of the same text. A statement
// prepared for one use only is owned: the handle finalises it. Either way the
// caller never hands a statement back by hand.
//
// A handle must not outlive the store that lent it, nor the store's
// connection (closing finalises the cached statements).
class APMSqliteStatement {
public:
    APMSqliteStatement() = default;
    ~APMSqliteStatement() { release(); }
    APMSqliteStatement(APMSqliteStatement&& other) noexcept { *this = std::move(other); }
    APMSqliteStatement& operator=(APMSqliteStatement&& other) noexcept;
    APMSqliteStatement(const APMSqliteStatement&) = delete;
    APMSqliteStatement& operator=(const APMSqliteStatement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    // Whether the statement belongs to the store's cache (true) or to this
    // handle alone (false).
    bool isCached() const { return inUse_ != nullptr; }
    // Resets a lent statement or finalises an owned one now.
    void release();

private:
    friend class APMSqliteStore;
    // Owned: inUse is null. Lent: inUse is the cache entry's busy flag, set
    // while the statement is out so that a nested use of the same text gets a
    // statement of its own instead of resetting this one mid-read.
    APMSqliteStatement(sqlite3_stmt* statement, bool* inUse) : statement_(statement), inUse_(inUse) {}

    sqlite3_stmt* statement_ = nullptr;
    bool* inUse_ = nullptr;
};
