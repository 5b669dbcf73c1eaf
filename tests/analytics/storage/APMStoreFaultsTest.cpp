// The database against other processes and a failing file system: a second
// process holding the file, a writer killed between commits, a full disk.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "DatabaseFixture.h"

namespace {

using storagetest::DatabaseTest;
using storagetest::StorageTest;
using storagetest::TestEvent;

// A child process and the two pipes that pace it: the child reports on one,
// and waits for the parent's go on the other. Killed and reaped when it goes.
class Child {
public:
    // Fork runs body in the child with the report pipe's write end and the command pipe's read
    // end. It then calls _exit(0), so the child never returns into the test or runs its
    // destructors. Each side closes the ends it does not use, so the parent's read sees
    // end-of-file once the child is gone.
    template <class Body>
    explicit Child(Body body) {
        // A pipe failure is only recorded as a test failure; the fork still happens.
        if (::pipe(reports_) != 0 || ::pipe(commands_) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(reports_[0]);
            ::close(commands_[1]);
            body(reports_[1], commands_[0]);
            ::_exit(0);
        }
        ::close(reports_[1]);
        ::close(commands_[0]);
    }
    // The kill and reap run only while pid_ is positive; killNow and wait set it to -1 so the
    // child is not signalled twice.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(reports_[0]);
        ::close(commands_[1]);
    }
    // The next report, or -1 when the child is gone.
    std::int64_t read() {
        // Reads loop until all eight bytes arrive, because a pipe may return fewer. End-of-file or
        // an error yields -1, which is how a child that exited with code 1 or 2 shows up.
        std::int64_t value = -1;
        std::size_t got = 0;
        while (got < sizeof value) {
            const ssize_t n = ::read(reports_[0], reinterpret_cast<char*>(&value) + got, sizeof value - got);
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        return value;
    }
    void go() {
        const char byte = 1;
        EXPECT_EQ(::write(commands_[1], &byte, 1), 1);
    }
    void killNow() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Returns the raw waitpid status, for WEXITSTATUS at the call site.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // Exit codes 3 and 4 mark a broken pipe in the child, apart from the codes 1 and 2 its bodies
    // use.
    static void report(int fd, std::int64_t value) {
        if (::write(fd, &value, sizeof value) != sizeof value) ::_exit(3);
    }
    static void awaitGo(int fd) {
        char byte;
        if (::read(fd, &byte, 1) != 1) ::_exit(4);
    }

private:
    int reports_[2] = {-1, -1};
    int commands_[2] = {-1, -1};
    pid_t pid_ = -1;
};

std::string integrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    // Read-write, as the application opens it: a writer killed inside a
    // transaction leaves a hot journal that the next connection rolls back.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // Only the first row is taken; a damaged file can report several problem rows.
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

class APMStoreFaultsTest : public StorageTest {
protected:
    std::string path_ = tempPath("faults/store.sqlite").string();
};

// The parent writes 500 rows. A child then opens an exclusive transaction with one uncommitted row
// and pauses. Opening the store meanwhile must fail without deleting the file. After the child
// commits, the parent must see all 501 rows.
TEST_F(APMStoreFaultsTest, ADatabaseAnotherProcessHoldsIsLeftAloneNotDeleted) {
    {
        auto store = APMSqliteStore::initWithDatabasePath(path_, nullptr);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->executeSQL("CREATE TABLE t (x INTEGER)", nullptr));
        ASSERT_TRUE(store->performTransactionWithError(nullptr, [&] {
            for (int i = 0; i < 500; ++i) {
                if (!store->upsertRecord({{"x", i}}, "t", nullptr)) return false;
            }
            return true;
        }));
    }
    Child holder([&](int reports, int commands) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) ::_exit(1);
        // The exclusive lock blocks the store's opening, and the uncommitted insert is what leaves
        // the -journal file checked below.
        if (sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO t VALUES (1000);", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ::_exit(2);
        }
        Child::report(reports, 1);
        Child::awaitGo(commands);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    // Blocks until the child holds its lock; -1 here would mean it exited with 1 or 2 first.
    ASSERT_EQ(holder.read(), 1);

    // The check cannot run while the other process holds the file: the
    // opening fails with SQLite's error and the file stays as it is.
    APMError error;
    EXPECT_FALSE(APMSqliteStore::initWithDatabasePath(path_, 0, &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_NE(error.description.find("locked"), std::string::npos) << error.description;
    EXPECT_TRUE(std::filesystem::exists(path_));
    EXPECT_TRUE(std::filesystem::exists(path_ + "-journal"));

    holder.go();
    // A zero exit shows the child's COMMIT ran to the end after go.
    EXPECT_EQ(WEXITSTATUS(holder.wait()), 0);
    auto store = APMSqliteStore::initWithDatabasePath(path_, 0, nullptr);
    ASSERT_TRUE(store);
    // The 500 rows written earlier plus the row the child committed.
    EXPECT_EQ(store->rowCountForTableWithName("t", nullptr), 501);
}

// 2000 rows plus an index fill many pages. Writing 3000 bytes of 0x7f from offset 20580 damages
// them. Reopening must then drop the file, leaving no table t and a file that checks "ok".
TEST_F(APMStoreFaultsTest, OnlyACorruptFileIsStartedAfresh) {
    // A sound database whose pages were damaged: the check runs and answers
    // other than "ok", so the file goes.
    {
        auto store = APMSqliteStore::initWithDatabasePath(path_, nullptr);
        ASSERT_TRUE(store->executeSQL("CREATE TABLE t (x TEXT)", nullptr));
        ASSERT_TRUE(store->executeSQL("CREATE INDEX tx ON t (x)", nullptr));
        ASSERT_TRUE(store->performTransactionWithError(nullptr, [&] {
            // 'a' + i % 26 gives 26 distinct 50-character strings, so the index has many entries.
            for (int i = 0; i < 2000; ++i) store->upsertRecord({{"x", std::string(50, 'a' + i % 26)}}, "t", nullptr);
            return true;
        }));
    }
    {
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096 * 5 + 100);
        const std::string junk(3000, '\x7f');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_NE(integrityOf(path_), "ok");
    auto store = APMSqliteStore::initWithDatabasePath(path_, nullptr);
    ASSERT_TRUE(store);
    // value_or(true) makes a failed query count as "exists", so only a definite false passes.
    EXPECT_FALSE(store->tableExists("t", nullptr).value_or(true));
    EXPECT_EQ(integrityOf(path_), "ok");
}

class APMDatabaseFaultsTest : public DatabaseTest {};

// For each of 20 seeds, a child commits transactions with no end, reporting i after commit i. The
// parent reads k of these reports, k being 1 to 40, then kills the child at whatever point it has
// reached. The file must check "ok", rows 1..k must be present, and raw events and bundles must
// match in number.
TEST_F(APMDatabaseFaultsTest, AWriterKilledBetweenCommitsLosesNoCommittedRow) {
    const std::int64_t end = static_cast<std::int64_t>(now() * 1000);
    // The fixture's database is closed before the loop, so no forked child inherits its open
    // connection.
    database_.reset();
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const std::string name = "killed-" + std::to_string(seed) + ".sql";
        std::mt19937 random(seed);
        const int k = std::uniform_int_distribution<int>(1, 40)(random);
        // The writer never waits for a go, so its command pipe is unused.
        Child writer([&](int reports, int) {
            auto database = APMDatabase::initWithDatabaseName(name, persisted_, nullptr);
            if (!database) ::_exit(1);
            for (std::int64_t i = 1;; ++i) {
                const bool committed = database->performTransaction([&] {
                    TestEvent event("app", "e" + std::to_string(i), static_cast<double>(end) / 1000);
                    // Each bundle is sized by i, and i is also passed with the raw event and read
                    // back from metadata_fingerprint below.
                    auto bundle = DatabaseTest::bundle(end, kAppID, static_cast<std::size_t>(i));
                    return database->insertRawEvent(&event, i, false, nullptr) &&
                           database->insertBundle(*bundle, false, limits(), nullptr);
                });
                if (!committed) ::_exit(2);
                // The report comes only after the commit returns, so a report of i means
                // transaction i is on disk.
                Child::report(reports, i);
            }
        });
        std::int64_t last = 0;
        // The child may commit more before the kill lands, so later rows beyond k can exist too.
        for (int i = 0; i < k; ++i) last = writer.read();
        ASSERT_EQ(last, k);
        writer.killNow();

        const std::string file = *APMMeasurementDataPath(name);
        EXPECT_EQ(integrityOf(file), "ok");
        APMError error;
        auto database = APMDatabase::initWithDatabaseName(name, persisted_, &error);
        ASSERT_TRUE(database) << error.description;
        auto fingerprints = database->store()->recordsForQuery("SELECT metadata_fingerprint FROM raw_events", {}, nullptr);
        std::set<std::int64_t> stored;
        for (const auto& row : *fingerprints) stored.insert(*row.at("metadata_fingerprint").asInt());
        // Only 1..k are required; any extra rows just have to match across the tables.
        for (std::int64_t i = 1; i <= k; ++i) EXPECT_TRUE(stored.count(i)) << "raw event " << i;
        // Raw events and bundles were committed together.
        EXPECT_EQ(database->store()->rowCountForTableWithName("queue", nullptr),
                  static_cast<std::int64_t>(stored.size()));
        auto bundles = database->queryBundlesWithCountLimit(1000, 1 << 30, nullptr);
        ASSERT_TRUE(bundles);
        EXPECT_EQ(bundles->size(), stored.size());
    }
}

// Capping the file at two pages above its current size makes writes fail as if the disk were full.
// Pairs of large bundles are inserted until a transaction fails. The error must say "full", and
// the earlier commits must stay readable.
TEST_F(APMDatabaseFaultsTest, AFullDiskFailsTheOperationAndKeepsWhatWasCommitted) {
    const std::int64_t end = static_cast<std::int64_t>(now() * 1000);
    ASSERT_TRUE(database_->insertBundle(*bundle(end, kAppID, 10), false, limits(), nullptr));
    auto pages = database_->store()->numberForQuery("PRAGMA page_count", {}, nullptr);
    ASSERT_TRUE(pages);
    ASSERT_EQ(sqlite3_exec(database_->store()->sqliteHandle(),
                           ("PRAGMA max_page_count = " + std::to_string(*pages->asInt() + 2)).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // Bundles of fresh random bytes, which gzip cannot shrink.
    std::mt19937 random(7);
    auto noisy = [&] {
        auto message = bundle(end);
        std::string noise(3000, ' ');
        for (auto& c : noise) c = static_cast<char>('a' + random() % 26);
        APMPBSetStringField(message.get(), 8, noise);
        return message;
    };
    APMError error;
    bool failed = false;
    for (int i = 0; i < 20 && !failed; ++i) {
        failed = !database_->performTransaction([&] {
            // Two inserts per transaction: if a failed transaction were half kept, the bundle
            // count would come out even.
            return database_->insertBundle(*noisy(), false, limits(), &error) && database_->insertBundle(*noisy(), false, limits(), &error);
        });
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(error.code, 3);
    EXPECT_NE(error.description.find("full"), std::string::npos) << error.description;
    // Everything committed before is there and readable; the failed
    // transaction left nothing behind, and the connection still works.
    auto bundles = database_->queryBundlesWithCountLimit(100, 1 << 30, nullptr);
    ASSERT_TRUE(bundles);
    // One fixture bundle plus two per committed transaction gives an odd count only when the
    // failed transaction left nothing.
    EXPECT_EQ(bundles->size() % 2, 1u);
    // The front bundle must still carry the ten 'p' characters expected of the fixture bundle
    // inserted first.
    EXPECT_EQ(APMPBGetString(bundles->front().bundle.get(), 8), std::string(10, 'p'));
    EXPECT_EQ(integrityOf(path()), "ok");
    // A successful delete shows the connection can still write after the failure.
    EXPECT_TRUE(database_->deleteBundlesWithRowIDs({rt::Value(1)}, nullptr));
}

}  // namespace
