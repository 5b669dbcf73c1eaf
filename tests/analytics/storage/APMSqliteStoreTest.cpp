/*
 * Tests APMSqliteStore directly on a file two folders below the temporary root. The areas covered
 * are opening, recovery of damaged files, file modes, value round trips, statement caching,
 * transactions and transaction groups, query checks, schema upkeep and closing. Each test opens
 * its own store through open(). raw() plants older layouts through a second sqlite3 connection and
 * closes it before the store sees the file. In the shown cases the APMError code is 1 for refused
 * input, 2 for schema or closed-database refusals, and 3 for SQLite failures, each with a fixed
 * description.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "StorageTestSupport.h"
#include "analytics/storage/APMSqliteStore.h"

namespace {

using storagetest::StorageTest;

class APMSqliteStoreTest : public StorageTest {
protected:
    // Passes the error out only when a test asks for it; the default nullptr leaves the error
    // unreported.
    std::unique_ptr<APMSqliteStore> open(APMError* error = nullptr) {
        return APMSqliteStore::initWithDatabasePath(path_.string(), error);
    }

    // Runs SQL on the file through a connection of its own.
    void raw(const std::string& sql) {
        // sqlite3_open does not create folders, so the nested parents are made first.
        std::filesystem::create_directories(path_.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        // Runs each semicolon-separated statement and adds SQLite's message to the assertion
        // output when one fails.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // Closed at once so the store under test holds the only connection afterwards.
        sqlite3_close(db);
    }

    // Answers -1 when counting fails, so a failed count can never match an expected count of rows.
    static std::int64_t count(APMSqliteStore& store, const std::string& table) {
        return store.rowCountForTableWithName(table, nullptr).value_or(-1);
    }

    // Two folder levels that do not exist beforehand. Opening must create both, and the
    // permissions test checks each is 0700.
    std::filesystem::path path_ = tempPath("data/nested/store.sqlite");
};

TEST_F(APMSqliteStoreTest, CreatesMissingFolderAndOpens) {
    auto store = open();
    ASSERT_TRUE(store);
    // Opening alone creates the file, before any table is written.
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_TRUE(store->sqliteHandle());
}

TEST_F(APMSqliteStoreTest, EmptyPathIsRefused) {
    APMError error;
    EXPECT_FALSE(APMSqliteStore::initWithDatabasePath("", &error));
    // An empty path is refused as input, code 1, before anything is opened.
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Received empty database path on init");
}

// A damaged file (garbage, or a sound one whose header was cut or
// overwritten) is started afresh, once; the old file and its rows are kept
// as <name>.corrupt (the newest only) and one line says so.
TEST_F(APMSqliteStoreTest, ADamagedFileIsKeptAsideAndStartedAfresh) {
    struct Case {
        const char* name;
        // Each case damages the bytes of a sound file in one way. Garbage replaces the file with
        // 4096 bytes of 'x'. The truncated case keeps 60 bytes, less than the 100-byte SQLite
        // header. The overwritten case replaces the first 16 bytes, where SQLite keeps its format
        // string.
        std::function<void(std::string&)> damage;  // of the bytes of a sound file with 10 rows
    };
    const Case cases[] = {
        {"garbage", [](std::string& bytes) { bytes = std::string(4096, 'x'); }},
        {"truncated header", [](std::string& bytes) { bytes.resize(60); }},
        {"overwritten header", [](std::string& bytes) { bytes.replace(0, 16, "not sqlite here!"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the folder and any .corrupt file from the previous case, so each case starts
        // from nothing.
        std::filesystem::remove_all(path_.parent_path());
        const auto kept = path_.string() + ".corrupt";
        {
            auto store = open();
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->ensureTableWithName("t", {{"a", "INTEGER NOT NULL"}}, {}, nullptr));
            // Ten rows make the original a real database with a table, so the damage lands on a
            // file with content.
            for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->upsertRecord({{"a", rt::Value(i)}}, "t", nullptr));
        }
        // A stale .corrupt file is planted so the case can show the newest damaged file replaces
        // it.
        std::ofstream(kept) << "an older damaged file";
        std::string bytes;
        {
            std::ifstream in(path_, std::ios::binary);
            bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        c.damage(bytes);
        // trunc makes the shorter damaged content replace the whole file instead of overwriting
        // only its start.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;

        // Only lines produced by this open are counted below.
        lines_->clear();
        APMError error;
        auto store = open(&error);
        drain();
        ASSERT_TRUE(store);
        // The new file is an empty, sound database that takes tables.
        EXPECT_FALSE(store->tableExists("t", nullptr).value_or(true));
        EXPECT_TRUE(store->ensureTableWithName("t", {{"a", "INTEGER NOT NULL"}}, {}, nullptr));
        EXPECT_EQ(count(*store, "t"), 0);
        // Closes the new database before the kept file is read.
        store.reset();

        std::ifstream in(kept, std::ios::binary);
        const std::string keptBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kept file must match the damaged bytes exactly, not the planted older text.
        EXPECT_TRUE(keptBytes == bytes) << "the damaged file was not kept as it was";
        int naming = 0;
        // Lines naming the database path are counted, and each must also name the .corrupt path.
        // Exactly one such line is expected, so recovery reports once.
        for (const auto& line : *lines_) {
            if (line.find(path_.string()) == std::string::npos) continue;
            ++naming;
            EXPECT_NE(line.find(kept), std::string::npos) << line;
        }
        EXPECT_EQ(naming, 1) << ::testing::PrintToString(*lines_);
    }
}

// The database holds what the user did: the file, its journal and its folder
// are private, and ones an older version left open are closed at opening.
TEST_F(APMSqliteStoreTest, TheFileItsJournalAndItsFolderArePrivate) {
    auto modeOf = [](const std::filesystem::path& p) {
        // Masking with 07777 keeps the permission and special bits and drops the file-type bits. A
        // failed stat gives 0, so a missing file fails a 0600 check.
        struct stat info {};
        return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    {
        auto store = open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->ensureTableWithName("t", {{"a", "INTEGER NOT NULL"}}, {}, nullptr));
        // The journal's mode is checked inside the transaction, while the write is under way and
        // the journal is on disk.
        ASSERT_TRUE(store->performTransactionWithError(nullptr, [&] {
            const bool written = store->upsertRecord({{"a", rt::Value(1)}}, "t", nullptr);
            EXPECT_EQ(modeOf(path_.string() + "-journal"), 0600u);
            return written;
        }));
        EXPECT_EQ(modeOf(path_), 0600u);
        EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
        // Both folders that opening created must be private, not just the one holding the file.
        EXPECT_EQ(modeOf(path_.parent_path().parent_path()), 0700u);
    }
    ::chmod(path_.c_str(), 0644);
    ::chmod(path_.parent_path().c_str(), 0755);
    // Reopening after the modes were loosened to 0644 and 0755 tightens them back to 0600 and 0700
    // and keeps the stored row.
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(count(*store, "t"), 1);
    EXPECT_EQ(modeOf(path_), 0600u);
    EXPECT_EQ(modeOf(path_.parent_path()), 0700u);
}

// A column declared BLOB does not convert values. Text, integer, real, bytes and null must each
// come back as the same value and type.
TEST_F(APMSqliteStoreTest, ValuesRoundTripByStorageClass) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("v", {{"id", "INTEGER NOT NULL PRIMARY KEY"}, {"x", "BLOB"}}, {}, nullptr));
    const std::vector<std::pair<long long, rt::Value>> cases = {
        {1, rt::Value("text")},
        {2, rt::Value(42)},
        {3, rt::Value(2.5)},
        {4, rt::Value(rt::Value::Bytes{0, 1, 2})},
        {5, rt::Value()},
    };
    for (const auto& [id, value] : cases) {
        ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(id)}, {"x", value}}, "v", nullptr));
    }
    auto rows = store->recordsForQuery("SELECT id, x FROM v ORDER BY id", {}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows->at(i).at("x"), cases[i].second) << "row " << i;
    }
}

// An empty byte string is stored, but the row read back has no "x" entry at all, and monitor code
// 34004 marks it.
TEST_F(APMSqliteStoreTest, EmptyBlobReadsAsNoValueAndIsLeftOut) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE b (id INTEGER, x BLOB)", nullptr));
    ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(1)}, {"x", rt::Value(rt::Value::Bytes{})}}, "b", nullptr));
    auto rows = store->recordsForQuery("SELECT id, x FROM b", {}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().count("x"), 0u);
    EXPECT_TRUE(monitor_->hasCode(34004));
}

// Text with two statements is refused at prepare with code 1, and neither statement runs, so table
// a never appears.
TEST_F(APMSqliteStoreTest, TextWithTwoStatementsIsRefused) {
    auto store = open();
    APMError error;
    EXPECT_FALSE(store->prepareSQL("CREATE TABLE a (x); DROP TABLE a", &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Query contained more than one SQL statement.");
    EXPECT_FALSE(store->tableExists("a", nullptr).value_or(true));
}

// The same query text is served from a cache of prepared statements, lent out one at a time and
// returned when the handle goes out of scope.
TEST_F(APMSqliteStoreTest, StatementCacheHandsBackTheSameStatement) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE c (id INTEGER)", nullptr));
    const std::string withPlaceholder = "SELECT id FROM c WHERE id = ?";
    sqlite3_stmt* first = nullptr;
    {
        // Binds 1 to the placeholder and lends the cached statement.
        auto statement = store->statementForQuery(withPlaceholder, {rt::Value(1)}, nullptr);
        ASSERT_TRUE(statement);
        EXPECT_TRUE(statement.isCached());
        // The raw pointer is kept so the next borrowing can be compared with it.
        first = statement.get();
    }
    {
        auto statement = store->statementForQuery(withPlaceholder, {rt::Value(2)}, nullptr);
        // The statement was handed back when the first scope ended, so the same pointer is lent
        // again with 2 bound.
        EXPECT_EQ(statement.get(), first);
        // The same text asked for while it is lent out gets a statement of
        // its own, so the outer reading is not reset under its feet.
        auto nested = store->statementForQuery(withPlaceholder, {rt::Value(3)}, nullptr);
        ASSERT_TRUE(nested);
        EXPECT_NE(nested.get(), first);
        EXPECT_FALSE(nested.isCached());
    }
    // Record writes keep one statement per column set, not one per row.
    ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(1)}}, "c", nullptr));
    // The first write to c may add its insert statement. Three more writes with the same column
    // set must not change the count.
    const std::size_t afterFirstWrite = store->cachedStatementCount();
    for (int id = 2; id < 5; ++id) ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(id)}}, "c", nullptr));
    EXPECT_EQ(store->cachedStatementCount(), afterFirstWrite);
    ASSERT_TRUE(store->deleteAllRecordsFromTableWithName("c", nullptr));

    // Conditions written into the text are prepared anew each time and never
    // kept, so the cache cannot grow with every list of IDs.
    const std::size_t cached = store->cachedStatementCount();
    for (int id = 0; id < 3; ++id) {
        // Each text differs (id 0, 1 and 2 written in), and the table was emptied at the line
        // above, so every delete removes 0 rows.
        auto deleted = store->deleteRecordsFromTableWithName("c", "id IN (" + std::to_string(id) + ", 99)", {}, nullptr);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(store->cachedStatementCount(), cached);
}

TEST_F(APMSqliteStoreTest, PlaceholdersNeedParameters) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE c (id INTEGER)", nullptr));
    APMError error;
    // A placeholder with no parameters is refused, code 1.
    EXPECT_FALSE(store->statementForQuery("SELECT id FROM c WHERE id = ?", &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Received empty parameters");
}

TEST_F(APMSqliteStoreTest, TransactionAnsweringNoRollsBack) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName("t", {{"a", "INTEGER NOT NULL"}}, {}, nullptr));
    ASSERT_TRUE(store->upsertRecord({{"a", rt::Value(1)}}, "t", nullptr));
    APMError error;
    // The insert and the delete inside succeed, but answering false rolls both back, so the table
    // keeps its single row.
    const bool committed = store->performTransactionWithError(&error, [&] {
        EXPECT_TRUE(store->upsertRecord({{"a", rt::Value(2)}}, "t", nullptr));
        EXPECT_TRUE(store->deleteAllRecordsFromTableWithName("t", nullptr));
        return false;
    });
    EXPECT_FALSE(committed);
    // An answer of false gives code 3 with "Transaction failed".
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "Transaction failed");
    EXPECT_EQ(count(*store, "t"), 1);
    // And a later transaction commits.
    EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
        return store->upsertRecord({{"a", rt::Value(3)}}, "t", nullptr);
    }));
    EXPECT_EQ(count(*store, "t"), 2);
}

// A child row without its parent is refused only when the transaction
// commits: a commit that fails.
void makeTablesWhoseKeyIsCheckedAtCommit(APMSqliteStore& store) {
    ASSERT_TRUE(store.executeSQL("PRAGMA foreign_keys = ON", nullptr));
    ASSERT_TRUE(store.executeSQL("CREATE TABLE parent (id INTEGER PRIMARY KEY)", nullptr));
    // DEFERRABLE INITIALLY DEFERRED postpones the key check to COMMIT, so the child insert
    // succeeds and the commit fails.
    ASSERT_TRUE(store.executeSQL(
        "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)", nullptr));
}

// SQLite keeps the transaction open when COMMIT fails on a deferred key. The zero count and the
// later successful transaction show the store rolls it back itself.
TEST_F(APMSqliteStoreTest, FailedCommitIsRolledBackSoLaterTransactionsBegin) {
    auto store = open();
    ASSERT_NO_FATAL_FAILURE(makeTablesWhoseKeyIsCheckedAtCommit(*store));
    APMError error;
    // The deferred key is checked at commit, which therefore fails.
    EXPECT_FALSE(store->performTransactionWithError(&error, [&] {
        return store->upsertRecord({{"pid", rt::Value(7)}}, "child", nullptr);
    }));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "Failed to end transaction");
    EXPECT_EQ(count(*store, "child"), 0);
    // The parent is inserted before the child, so the deferred check passes at commit.
    EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
        return store->upsertRecord({{"id", rt::Value(7)}}, "parent", nullptr) &&
               store->upsertRecord({{"pid", rt::Value(7)}}, "child", nullptr);
    }));
    EXPECT_EQ(count(*store, "child"), 1);
}

// In a group each transaction is a savepoint of one outer transaction: a
// member that fails or throws undoes its own rows only, the others are
// stored by the group's commit, and a later transaction starts as usual.
TEST_F(APMSqliteStoreTest, TransactionGroupKeepsEveryMemberThatSucceeds) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE t (a INTEGER)", nullptr));
    // Builds a callback that inserts the given value into t.
    auto member = [&](int value) {
        return [&store, value] { return store->upsertRecord({{"a", rt::Value(value)}}, "t", nullptr); };
    };
    ASSERT_TRUE(store->beginTransactionGroup());
    EXPECT_FALSE(store->beginTransactionGroup());  // groups do not nest
    EXPECT_TRUE(store->performTransactionWithError(nullptr, member(1)));
    APMError error;
    // The insert of 2 runs, then the callback answers false. Only that savepoint is undone, with
    // code 3.
    EXPECT_FALSE(store->performTransactionWithError(&error, [&] { return member(2)() && false; }));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "Transaction failed");
    // The insert of 3 is undone and the exception reaches the caller, while the group stays open.
    EXPECT_THROW(store->performTransactionWithError(nullptr,
                                                    [&]() -> bool {
                                                        member(3)();
                                                        throw std::runtime_error("boom");
                                                    }),
                 std::runtime_error);
    EXPECT_TRUE(store->performTransactionWithError(nullptr, member(4)));
    // A transaction inside a member's fails to begin, as it does outside a
    // group, and takes the member with it.
    EXPECT_FALSE(store->performTransactionWithError(nullptr, [&] {
        return member(6)() && store->performTransactionWithError(&error, member(7));
    }));
    EXPECT_EQ(error.description, "Failed to begin transaction");
    EXPECT_TRUE(store->inTransactionGroup());
    ASSERT_TRUE(store->commitTransactionGroup(nullptr));
    EXPECT_FALSE(store->inTransactionGroup());
    // Only 1 and 4 are left, because 2, 3, 6 and 7 were each undone.
    auto rows = store->recordsForQuery("SELECT a FROM t ORDER BY a", {}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].at("a").asInt().value_or(-1), 1);
    EXPECT_EQ((*rows)[1].at("a").asInt().value_or(-1), 4);
    // After the group commits, an ordinary transaction works, giving three rows.
    EXPECT_TRUE(store->performTransactionWithError(nullptr, member(5)));
    EXPECT_EQ(count(*store, "t"), 3);
}

// A group whose commit fails stores none of its members, answers the error
// a failed commit gives, and leaves the connection ready for the next one.
TEST_F(APMSqliteStoreTest, TransactionGroupWhoseCommitFailsStoresNothing) {
    // A group whose commit fails stores no member, even though each member succeeded on its own.
    auto store = open();
    ASSERT_NO_FATAL_FAILURE(makeTablesWhoseKeyIsCheckedAtCommit(*store));
    ASSERT_TRUE(store->beginTransactionGroup());
    EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
        return store->upsertRecord({{"id", rt::Value(1)}}, "parent", nullptr);
    }));
    // The deferred key is checked only when the group commits.
    EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
        return store->upsertRecord({{"pid", rt::Value(7)}}, "child", nullptr);
    }));
    APMError error;
    // The deferred key of child 7 has no parent 7 (only parent 1 exists), so the group's commit
    // fails with code 3.
    EXPECT_FALSE(store->commitTransactionGroup(&error));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "Failed to end transaction");
    // Parent 1 is gone too: the failed commit undoes every member.
    EXPECT_EQ(count(*store, "parent"), 0);
    EXPECT_EQ(count(*store, "child"), 0);
    // A new group can begin, so the failed one left no transaction open.
    EXPECT_TRUE(store->beginTransactionGroup());
    EXPECT_TRUE(store->performTransactionWithError(nullptr, [&] {
        return store->upsertRecord({{"id", rt::Value(7)}}, "parent", nullptr) &&
               store->upsertRecord({{"pid", rt::Value(7)}}, "child", nullptr);
    }));
    EXPECT_TRUE(store->commitTransactionGroup(nullptr));
    EXPECT_EQ(count(*store, "child"), 1);
}

// The inserted row is rolled back, the exception is rethrown, and the next transaction begins
// normally.
TEST_F(APMSqliteStoreTest, ExceptionInTransactionRollsBackAndPropagates) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE t (a INTEGER)", nullptr));
    EXPECT_THROW(store->performTransactionWithError(nullptr,
                                                    [&]() -> bool {
                                                        store->upsertRecord({{"a", rt::Value(1)}}, "t", nullptr);
                                                        throw std::runtime_error("boom");
                                                    }),
                 std::runtime_error);
    EXPECT_EQ(count(*store, "t"), 0);
    EXPECT_TRUE(store->performTransactionWithError(nullptr, [] { return true; }));
}

TEST_F(APMSqliteStoreTest, QueryEndingInErrorReportsTheError) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE n (id INTEGER, v INTEGER)", nullptr));
    ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(1)}, {"v", rt::Value(-5)}}, "n", nullptr));
    // abs() of the smallest integer overflows, so the second row fails.
    ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(2)}, {"v", rt::Value(static_cast<long long>(INT64_MIN))}}, "n",
                                    nullptr));
    APMError error;
    // abs() of INT64_MIN raises an integer-overflow error when the second row is read. The query
    // then returns no rows at all, even though the first row had been read, and fails with code 3,
    // naming the operation "query records".
    auto rows = store->recordsForQuery("SELECT id, abs(v) AS a FROM n ORDER BY id", {}, &error);
    EXPECT_FALSE(rows.has_value());
    EXPECT_EQ(error.code, 3);
    EXPECT_NE(error.description.find("\"query records\""), std::string::npos);
}

// The callback receives each row's index and the row. Answering false stops reading and leaves
// that row out.
TEST_F(APMSqliteStoreTest, FilterStopsReading) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE f (id INTEGER)", nullptr));
    for (int id = 0; id < 5; ++id) ASSERT_TRUE(store->upsertRecord({{"id", rt::Value(id)}}, "f", nullptr));
    const std::string query = "SELECT id FROM f ORDER BY id";

    // No row matches, so the callback is never called and code 34005 is not reported.
    auto none = store->recordsForQuery("SELECT id FROM f WHERE id > ?", {rt::Value(10)}, nullptr,
                                       [](std::size_t, const APMRecord&) { return false; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(monitor_->hasCode(34005));

    // Refusing the very first row gives an empty result and reports code 34005.
    auto firstRefused = store->recordsForQuery(query, {}, nullptr, [](std::size_t, const APMRecord&) { return false; });
    ASSERT_TRUE(firstRefused);
    EXPECT_TRUE(firstRefused->empty());
    EXPECT_TRUE(monitor_->hasCode(34005));

    std::vector<std::size_t> indexes;
    // Rows 0, 1 and 2 pass. Row 3 is offered and refused, which stops reading, so index 4 is never
    // seen.
    auto some = store->recordsForQuery(query, {}, nullptr, [&](std::size_t index, const APMRecord& row) {
        indexes.push_back(index);
        return row.at("id").asInt() < 3;
    });
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 3u);
    EXPECT_EQ(indexes, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST_F(APMSqliteStoreTest, QueryChecks) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE q (id INTEGER)", nullptr));
    APMError error;
    // recordsForQuery takes only SELECT text, matched without regard to case; anything else gives
    // code 1.
    EXPECT_FALSE(store->recordsForQuery("DELETE FROM q", {}, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "Received invalid select query");
    EXPECT_TRUE(store->recordsForQuery("sElEcT id FROM q", {}, nullptr));

    // MAX over an empty table is NULL: nothing, and no error.
    APMError none;
    EXPECT_FALSE(store->numberForQuery("SELECT MAX(id) FROM q", {}, &none));
    EXPECT_EQ(none.code, 0);
    APMError notNumeric;
    // A text result is refused by numberForQuery with its own description; a real result comes
    // back as is.
    EXPECT_FALSE(store->numberForQuery("SELECT 'x'", {}, &notNumeric));
    EXPECT_EQ(notNumeric.description, "Found result that was not numeric");
    EXPECT_EQ(store->numberForQuery("SELECT 2.5", {}, nullptr), rt::Value(2.5));
}

TEST_F(APMSqliteStoreTest, RecordWithUnstorableValueGivesNoStatementAndNoError) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE r (a BLOB)", nullptr));
    APMError error;
    // An array cannot be bound, so no statement is made. The upsert fails with error code 0 and
    // monitor code 34020.
    EXPECT_FALSE(store->upsertRecord({{"a", rt::Value(rt::Value::Array{rt::Value(1)})}}, "r", &error));
    EXPECT_EQ(error.code, 0);
    EXPECT_TRUE(monitor_->hasCode(34020));

    APMError updateError;
    // updateRecord does describe the binding failure, and reports 34021.
    EXPECT_FALSE(store->updateRecord({{"a", rt::Value(rt::Value::Array{})}}, "r", "a", rt::Value(1), &updateError));
    EXPECT_EQ(updateError.description, "Failed to bind parameter of unexpected type to update statement");
    EXPECT_TRUE(monitor_->hasCode(34021));
}

TEST_F(APMSqliteStoreTest, UpdateDeleteAndIncrease) {
    auto store = open();
    ASSERT_TRUE(store->ensureTableWithName(
        "e", {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"n", "INTEGER NOT NULL"}, {"r", "REAL NOT NULL"}}, {}, nullptr));
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(store->upsertRecord({{"name", rt::Value(name)}, {"n", rt::Value(1)}, {"r", rt::Value(0.5)}}, "e", nullptr));
    }
    // Row a goes from 1 to 10, and then increaseColumn adds -3, leaving 7.
    EXPECT_TRUE(store->updateRecord({{"n", rt::Value(10)}}, "e", "name", rt::Value("a"), nullptr));
    EXPECT_TRUE(store->increaseColumn("n", -3, "e", "name = ?", {rt::Value("a")}, nullptr));
    EXPECT_EQ(store->numberForQuery("SELECT n FROM e WHERE name = ?", {rt::Value("a")}, nullptr), rt::Value(7));

    APMError error;
    // increaseColumn only works on INTEGER columns. It checks the declared type, and also refuses
    // a column that does not exist.
    EXPECT_FALSE(store->increaseColumn("r", 1, "e", "name = ?", {rt::Value("a")}, &error));
    EXPECT_EQ(error.description, "Column type is not integer.");
    EXPECT_FALSE(store->increaseColumn("missing", 1, "e", "name = ?", {rt::Value("a")}, &error));
    EXPECT_EQ(error.description, "Invalid column or table name");

    // After b is deleted, a holds 7 and c holds 1, so "n < 5" removes only c and leaves one row.
    EXPECT_TRUE(store->deleteRecordFromTableWithName("e", "name", rt::Value("b"), nullptr));
    EXPECT_EQ(store->deleteRecordsFromTableWithName("e", "n < ?", {rt::Value(5)}, nullptr), 1);
    EXPECT_EQ(count(*store, "e"), 1);
    EXPECT_TRUE(store->updateAllRecordsInTableWithName("e", "n", rt::Value(0), nullptr));
    // Every row's n is set to 0, and the count of rows with n = 0 is 1.
    EXPECT_EQ(store->rowCountForTableWithName("e", "n", rt::Value(0), nullptr), 1);
}

TEST_F(APMSqliteStoreTest, ValidationToleratesOnlyNullableUnknownColumns) {
    auto store = open();
    ASSERT_TRUE(store->executeSQL("CREATE TABLE x (a INTEGER NOT NULL, extra TEXT)", nullptr));
    // The unknown nullable column extra is kept, and the optional column b is appended after it,
    // giving the order a, extra, b.
    EXPECT_TRUE(store->ensureTableWithName("x", {{"a", "INTEGER NOT NULL"}}, {{"b", "REAL"}}, nullptr));
    EXPECT_EQ(store->columnsForTableWithName("x", nullptr), (std::vector<std::string>{"a", "extra", "b"}));

    ASSERT_TRUE(store->executeSQL("CREATE TABLE y (a INTEGER NOT NULL, extra TEXT NOT NULL)", nullptr));
    APMError error;
    // An unknown NOT NULL column is refused with code 2. A table missing a required column is
    // refused with its own description.
    EXPECT_FALSE(store->ensureTableWithName("y", {{"a", "INTEGER NOT NULL"}}, {}, &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.description, "Table contains unknown non-optional columns");

    ASSERT_TRUE(store->executeSQL("CREATE TABLE z (other INTEGER)", nullptr));
    EXPECT_FALSE(store->ensureTableWithName("z", {{"a", "INTEGER NOT NULL"}}, {}, &error));
    EXPECT_EQ(error.description, "Table is missing required columns");
}

TEST_F(APMSqliteStoreTest, TypeChangeRebuildsOnceKeepingRowsByColumnName) {
    // An older layout: the same columns in another order, an INTEGER
    // timestamp, and a nullable column this version does not know.
    raw("CREATE TABLE ev (data BLOB NOT NULL, unknown TEXT, timestamp INTEGER NOT NULL, name TEXT NOT NULL);"
        "INSERT INTO ev VALUES (x'01', 'kept', 10, 'first');"
        "INSERT INTO ev VALUES (x'02', NULL, 20, 'second');");
    auto store = open();
    const APMColumnInfo elementary = {{"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}, {"data", "BLOB NOT NULL"}};
    const APMColumnInfo addOn = {{"flag", "INTEGER"}};
    // The extra argument gives the type timestamp must now have. The mismatch makes the table
    // rebuild, with rows copied by column name despite the different column order. The unknown
    // column is kept and flag is added.
    ASSERT_TRUE(store->ensureTableWithName("ev", elementary, addOn, {{"timestamp", "REAL NOT NULL"}}, nullptr));

    auto info = store->columnInfoForTableWithName("ev", nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("timestamp"), "REAL");
    EXPECT_EQ(info->count("flag"), 1u);
    EXPECT_EQ(info->count("unknown"), 1u);
    // No ev_old table is left behind after the rebuild.
    EXPECT_FALSE(store->tableExists("ev_old", nullptr).value_or(true));

    auto rows = store->recordsForQuery("SELECT name, timestamp, data, unknown FROM ev ORDER BY timestamp", {}, nullptr);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).at("name"), rt::Value("first"));
    // The INTEGER 10 reads back as 10.0 under the rebuilt REAL column.
    EXPECT_EQ(rows->at(0).at("timestamp"), rt::Value(10.0));
    EXPECT_EQ(rows->at(0).at("data"), rt::Value(rt::Value::Bytes{1}));
    EXPECT_EQ(rows->at(0).at("unknown"), rt::Value("kept"));
    EXPECT_EQ(rows->at(1).at("name"), rt::Value("second"));

    // The types now match: a second upkeep leaves the table alone.
    ASSERT_TRUE(store->ensureTableWithName("ev", elementary, addOn, {{"timestamp", "REAL NOT NULL"}}, nullptr));
    // Both rows are still there after the second upkeep.
    EXPECT_EQ(count(*store, "ev"), 2);
}

TEST_F(APMSqliteStoreTest, DatabaseErrorDescribesOperationAndContext) {
    auto store = open();
    APMError error;
    // A missing table fails at prepare, with code 3 and a description holding the operation, the
    // SQLite code and SQLite's message.
    EXPECT_FALSE(store->executeSQL("SELECT * FROM nowhere", &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description,
              "Database operation \"prepare statement\" failed with sqlite code 1 and error message \"no such table: "
              "nowhere\"");
    // monitorContext joins the operation name and the SQLite code 1 with commas, followed by one
    // more field.
    EXPECT_EQ(error.monitorContext, "prepare statement,1,A");
}

TEST_F(APMSqliteStoreTest, ClosedDatabaseRefusesWithCodeTwo) {
    auto store = open();
    // After closeDatabase, each operation refuses with code 2.
    store->closeDatabase();
    APMError error;
    EXPECT_FALSE(store->upsertRecord({{"a", rt::Value(1)}}, "t", &error));
    EXPECT_EQ(error.code, 2);
    // Upsert puts its own prefix before "Database not open."; a transaction gives the bare
    // "Database not open".
    EXPECT_EQ(error.description, "Upsert record failed. Database not open.");
    EXPECT_FALSE(store->performTransactionWithError(&error, [] { return true; }));
    EXPECT_EQ(error.description, "Database not open");
    // With no connection there is no last error message, and monitor code 34022 is reported.
    EXPECT_FALSE(store->lastErrorMessage());
    EXPECT_TRUE(monitor_->hasCode(34022));
}

TEST_F(APMSqliteStoreTest, CloseAndDeleteRemovesTheFile) {
    auto store = open();
    // The file is removed. A second call on the already closed and deleted store still answers
    // true.
    EXPECT_TRUE(store->closeAndDeleteDatabase());
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_TRUE(store->closeAndDeleteDatabase());
}

}  // namespace
