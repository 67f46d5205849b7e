// The registry over an SQLite hive.
//
// Layout of a hive (one SQLite file, UTF-16 text):
//   keys(id, parent, name, fold, written)   one row per key; the four predefined roots are the
//                                           rows 1 to 4 with no parent
//   vals(key, name, fold, type, data)       one row per value; the default value has an empty name
// `name` keeps the spelling a key or value was created with; `fold` is the upper-cased name as
// big-endian UTF-16 bytes, so that lookups ignore case and ordering by it sorts by code unit.
//
// Every call runs in its own transaction (writes take the write lock at once, so two processes
// never deadlock upgrading a read); the hive is in WAL mode with synchronous FULL, so a call that
// returned is on disk, and a busy time-out lets several processes share the file. Key ids are
// never reused (AUTOINCREMENT), so a handle of a deleted key can never reach a newer key.
#include "platform/registry/registry.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/text.h"

namespace {

// Passed to SQLite's busy handler, and also bounds the retries of each set-up statement in
// Hive::Open.
constexpr int kBusyTimeoutMs = 30000;
// Longest key-path element in UTF-16 units; SplitPath refuses a longer one with
// ERROR_INVALID_PARAMETER.
constexpr std::size_t kMaxKeyNameChars = 255;
// Longest value name in UTF-16 units, enforced by CheckValueName before any transaction starts.
constexpr std::size_t kMaxValueNameChars = 16383;
// Root handles are the four values starting here. IsRoot and KeyOf map them to key rows 1 to 4;
// for example, kFirstRoot + 2 is row 3, which Open inserts as HKEY_LOCAL_MACHINE.
constexpr std::uintptr_t kFirstRoot = 0x80000000u;
constexpr std::int64_t kRootCount = 4;

// An SQLite failure inside a call; the call turns it into its error code.
struct DbError {
    // An extended result code, because Open enables extended codes. MapError masks it to the
    // primary code.
    int code;
};

// Values of these types are converted between ANSI and UTF-16 by the A functions, so A and W
// callers see the same stored data.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A null pointer becomes an empty name. For a value that is the default value; for a subkey path
// it means the key itself.
std::u16string FromC(LPCWSTR s) {
    return s ? std::u16string(s, wcslen16(s)) : std::u16string();
}

std::u16string FromAnsi(LPCSTR s) {
    return s ? platform::AnsiToWide(s) : std::u16string();
}

// The lookup form of a name: upper case, big-endian bytes.
std::string Fold(std::u16string_view name) {
    // Names that differ only in case get the same fold, so UNIQUE(parent, fold) and PRIMARY
    // KEY(key, fold) treat them as one entry.
    std::u16string up = platform::ToUpper(name);
    std::string out;
    out.reserve(up.size() * 2);
    for (char16_t c : up) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

std::int64_t NowFileTime() {
    // 100 ns units since 1601-01-01.
    constexpr std::int64_t kEpochDelta = 116444736000000000LL;
    auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return kEpochDelta +
           std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

// One open hive file with its prepared statements.
class Hive {
  public:
    // Finalizes every cached statement before closing the connection. close_v2 also defers the
    // close while anything is still open.
    ~Hive() {
        for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }

    // The only way to build a Hive, because the constructor is private. It returns null on any
    // failure, and the unique_ptr then closes whatever connection was made.
    static std::unique_ptr<Hive> Open(const std::string& path) {
        auto hive = std::unique_ptr<Hive>(new Hive);
        hive->path_ = path;
        // NOMUTEX turns off SQLite's own locking of the connection; every use goes through
        // Registry::mu instead.
        int rc = sqlite3_open_v2(path.c_str(), &hive->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            Trace("cannot open hive " + path + ": " + sqlite3_errstr(rc));
            return nullptr;
        }
        // Makes SQLite wait up to the time-out for another process's lock before it reports busy.
        sqlite3_busy_timeout(hive->db_, kBusyTimeoutMs);
        // From here on, result codes carry extended bits, so busy and locked checks mask with
        // 0xFF.
        sqlite3_extended_result_codes(hive->db_, 1);
        // The set-up statements may meet another process doing the same on a new file; the busy
        // handler covers most of it, a few statements (the journal mode change) can still report
        // busy at once, so they are retried for the same time-out.
        const char* setup[] = {
            "PRAGMA encoding='UTF-16le'",
            "PRAGMA journal_mode=WAL",
            "PRAGMA synchronous=FULL",
            "BEGIN IMMEDIATE;"
            "CREATE TABLE IF NOT EXISTS keys("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " parent INTEGER,"
            " name TEXT NOT NULL,"
            " fold BLOB NOT NULL,"
            " written INTEGER NOT NULL DEFAULT 0,"
            " UNIQUE(parent, fold));"
            "CREATE TABLE IF NOT EXISTS vals("
            " key INTEGER NOT NULL,"
            " name TEXT NOT NULL,"
            " fold BLOB NOT NULL,"
            " type INTEGER NOT NULL,"
            " data BLOB NOT NULL,"
            " PRIMARY KEY(key, fold)) WITHOUT ROWID;"
            "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
            " (1, NULL, 'HKEY_CLASSES_ROOT', x''), (2, NULL, 'HKEY_CURRENT_USER', x''),"
            " (3, NULL, 'HKEY_LOCAL_MACHINE', x''), (4, NULL, 'HKEY_USERS', x'');"
            "COMMIT",
        };
        for (const char* sql : setup) {
            auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
            for (;;) {
                rc = sqlite3_exec(hive->db_, sql, nullptr, nullptr, nullptr);
                if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
                // Ends any transaction a busy batch left open, such as a BEGIN IMMEDIATE that
                // started before a later statement failed, so the retry begins cleanly. It is
                // harmless when no transaction is open.
                sqlite3_exec(hive->db_, "ROLLBACK", nullptr, nullptr, nullptr);
                if (std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // After the deadline, rc still holds the busy code, so a timed-out statement fails the
            // open here like any other error.
            if (rc != SQLITE_OK) {
                Trace("cannot set up hive " + path + ": " + sqlite3_errmsg(hive->db_));
                sqlite3_exec(hive->db_, "ROLLBACK", nullptr, nullptr, nullptr);
                return nullptr;
            }
        }
        return hive;
    }

    const std::string& Path() const { return path_; }
    sqlite3* Db() const { return db_; }

    // Throws DbError through Fail. Inside Transact this unwinds to its catch, which rolls back.
    void Exec(const char* sql) {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) Fail(rc);
    }

    // The cache is keyed by the address of the SQL text, not its contents. Callers pass string
    // literals that live as long as the program, so each call site prepares once and then reuses
    // its statement. Two live Query objects must not use the same text at once, because they would
    // share one statement.
    sqlite3_stmt* Prepare(const char* sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        // Fail throws before emplace, so a statement that failed to prepare is never cached.
        if (rc != SQLITE_OK) Fail(rc);
        cache_.emplace(sql, stmt);
        return stmt;
    }

    // Logs SQLite's message for the connection, then throws. Every caller relies on it never
    // returning.
    [[noreturn]] void Fail(int rc) {
        Trace(std::string("hive ") + path_ + ": " + sqlite3_errmsg(db_));
        throw DbError{rc};
    }

    static void Trace(const std::string& text) {
        OutputDebugStringA(("registry: " + text + "\n").c_str());
    }

  private:
    Hive() = default;
    sqlite3* db_ = nullptr;
    std::string path_;
    std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// One use of a prepared statement; resets it when done.
class Query {
  public:
    Query(Hive& hive, const char* sql) : hive_(hive), stmt_(hive.Prepare(sql)) {}
    // Resets and unbinds so the next user of the cached statement starts clean. This also runs
    // when a DbError unwinds through the Query.
    ~Query() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Parameter indexes are 1-based, as SQLite numbers them.
    Query& Int(int i, std::int64_t v) {
        Check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Query& Blob(int i, const void* data, std::size_t size) {
        // A null pointer would bind NULL; an empty value is an empty blob.
        static const char kEmpty = 0;
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as Fold(name) can be
        // bound safely.
        Check(sqlite3_bind_blob64(stmt_, i, size ? data : &kEmpty, size, SQLITE_TRANSIENT));
        return *this;
    }
    Query& Blob(int i, const std::string& bytes) { return Blob(i, bytes.data(), bytes.size()); }
    Query& Text(int i, std::u16string_view text) {
        static const char16_t kEmpty = 0;
        // The length is in bytes, two per unit. An empty view binds an empty text rather than
        // NULL, which the NOT NULL name column would refuse.
        Check(sqlite3_bind_text16(stmt_, i, text.empty() ? &kEmpty : text.data(),
                                  static_cast<int>(text.size() * 2), SQLITE_TRANSIENT));
        return *this;
    }

    // True while there is a row.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        hive_.Fail(rc);
    }
    // Steps a statement that yields no rows until it finishes.
    void Run() {
        while (Step()) {
        }
    }

    std::int64_t ColInt(int c) const { return sqlite3_column_int64(stmt_, c); }
    std::u16string ColText(int c) const {
        auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, c));
        // sqlite3_column_bytes16 counts bytes, so halving it gives UTF-16 units. A NULL column
        // gives an empty string.
        auto n = static_cast<std::size_t>(sqlite3_column_bytes16(stmt_, c)) / 2;
        return p ? std::u16string(p, n) : std::u16string();
    }
    std::vector<BYTE> ColBlob(int c) const {
        auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, c));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
        // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector
        // here.
        return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
    }

  private:
    void Check(int rc) {
        if (rc != SQLITE_OK) hive_.Fail(rc);
    }
    Hive& hive_;
    sqlite3_stmt* stmt_;
};

// The process's registry: its hive and its table of open key handles.
struct Registry {
    // Guards every other field and serializes all use of the NOMUTEX connection. Every public
    // entry point takes it, directly or through Transact.
    std::mutex mu;
    std::unique_ptr<Hive> hive;
    bool explicitHive = false;  // UseHive was called: the environment no longer counts
    // Maps non-root handles to key ids; root handles are never stored here.
    std::unordered_map<std::uintptr_t, std::int64_t> open;  // handle -> key id
    // The next handle to hand out. Handles count up from here, and each is given once per process.
    std::uintptr_t next = 0x1000;
};

Registry& Reg() {
    // Never destroyed: threads may still use the registry while the process ends.
    static Registry* reg = new Registry;
    return *reg;
}

// The caller must hold reg.mu. While no hive is open and UseHive was not called, the environment
// is read again on each call, so a failed open is retried next time.
Hive* CurrentHive(Registry& reg) {
    if (!reg.hive && !reg.explicitHive) {
        const char* env = std::getenv("PLATFORM_REGISTRY_HIVE");
        if (env && *env) reg.hive = Hive::Open(env);
    }
    return reg.hive.get();
}

// Busy or locked becomes ERROR_TIMEOUT. Disk-level failures become a read or write fault,
// depending on the kind of call. Everything else becomes ERROR_BADKEY.
LONG MapError(int rc, bool write) {
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return static_cast<LONG>(ERROR_TIMEOUT);
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
            return static_cast<LONG>(write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
        default:
            return static_cast<LONG>(ERROR_BADKEY);
    }
}

// What a call body works with: the hive inside its transaction and the handle table.
struct Ctx {
    Hive& hive;
    Registry& reg;
};

// Runs `body` inside one transaction of the process hive, under the process lock. A write body
// is committed only when it returns ERROR_SUCCESS; anything else rolls it back whole.
template <class Body>
LONG Transact(bool write, Body&& body) {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    // Without a hive, no transaction starts and every registry call fails with ERROR_BADKEY.
    Hive* hive = CurrentHive(reg);
    if (!hive) {
        Hive::Trace("no hive (set PLATFORM_REGISTRY_HIVE or call UseHive)");
        return static_cast<LONG>(ERROR_BADKEY);
    }
    bool inTxn = false;
    try {
        // BEGIN IMMEDIATE takes the write lock at the start; a read uses a deferred BEGIN.
        hive->Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
        inTxn = true;
        Ctx ctx{*hive, reg};
        LONG result = body(ctx);
        // A read body's result does not decide the outcome: reads always commit, because they have
        // nothing to undo.
        if (write && result != static_cast<LONG>(ERROR_SUCCESS)) {
            // Cleared before the ROLLBACK. If that ROLLBACK throws, the catch decides from
            // sqlite3_get_autocommit whether a transaction is still open.
            inTxn = false;
            hive->Exec("ROLLBACK");
        } else {
            hive->Exec("COMMIT");
            // Cleared only after the COMMIT succeeds, so a failed commit is rolled back in the
            // catch.
            inTxn = false;
        }
        return result;
    } catch (const DbError& e) {
        if (inTxn || !sqlite3_get_autocommit(hive->Db()))
            sqlite3_exec(hive->Db(), "ROLLBACK", nullptr, nullptr, nullptr);
        // A DbError from anywhere in the body, including its queries, becomes an error code here.
        // The body's own codes return unchanged above.
        return MapError(e.code, write);
    }
}

bool IsRoot(HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    return v >= kFirstRoot && v < kFirstRoot + kRootCount;
}

// The key a handle stands for. ERROR_INVALID_HANDLE for a handle that is not open,
// ERROR_KEY_DELETED for one whose key no longer exists.
LONG KeyOf(Ctx& c, HKEY key, std::int64_t* id) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    // Root handles need no table entry: kFirstRoot + n is key row n + 1.
    if (IsRoot(key)) {
        *id = static_cast<std::int64_t>(v - kFirstRoot) + 1;
        return ERROR_SUCCESS;
    }
    auto it = c.reg.open.find(v);
    if (it == c.reg.open.end()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    // A handle stays in the table after its key is deleted, so the row check is what tells
    // ERROR_KEY_DELETED apart from ERROR_INVALID_HANDLE.
    Query q(c.hive, "SELECT 1 FROM keys WHERE id = ?1");
    q.Int(1, it->second);
    if (!q.Step()) return static_cast<LONG>(ERROR_KEY_DELETED);
    *id = it->second;
    return ERROR_SUCCESS;
}

// Splits a key path at "\" into its elements, skipping empty ones.
LONG SplitPath(std::u16string_view path, std::vector<std::u16string>* parts) {
    std::size_t start = 0;
    // The <= bound lets a final element without a trailing backslash be taken. For example,
    // "\Software\\Foo\" gives {"Software", "Foo"}, and an empty path gives no parts.
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) {
            // Parts found before a too-long element remain in *parts; every caller returns at once
            // on this error.
            if (end - start > kMaxKeyNameChars) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
            parts->emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

// Matches on fold, so the lookup ignores case. UNIQUE(parent, fold) allows at most one row to
// match.
bool FindChild(Ctx& c, std::int64_t parent, std::u16string_view name, std::int64_t* id) {
    Query q(c.hive, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    q.Int(1, parent).Blob(2, Fold(name));
    if (!q.Step()) return false;
    *id = q.ColInt(0);
    return true;
}

// Stamps a key's write time as FILETIME units; keys call it whenever a child or value of theirs
// changes.
void Touch(Ctx& c, std::int64_t id) {
    Query q(c.hive, "UPDATE keys SET written = ?2 WHERE id = ?1");
    q.Int(1, id).Int(2, NowFileTime()).Run();
}

// Runs under reg.mu, inside Transact, so the handle counter and the table change together.
HKEY NewHandle(Registry& reg, std::int64_t id) {
    std::uintptr_t h = reg.next++;
    reg.open.emplace(h, id);
    return reinterpret_cast<HKEY>(h);
}

LONG CheckValueName(std::u16string_view name) {
    return name.size() > kMaxValueNameChars ? static_cast<LONG>(ERROR_INVALID_PARAMETER)
                                            : static_cast<LONG>(ERROR_SUCCESS);
}

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

LONG ReadValue(HKEY key, std::u16string_view name, StoredValue* out) {
    // The name is checked before any lock or transaction is taken.
    if (LONG r = CheckValueName(name)) return r;
    return Transact(false, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG r = KeyOf(c, key, &id)) return r;
        Query q(c.hive, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
        q.Int(1, id).Blob(2, Fold(name));
        if (!q.Step()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        out->type = static_cast<DWORD>(q.ColInt(0));
        out->data = q.ColBlob(1);
        return ERROR_SUCCESS;
    });
}

LONG WriteValue(HKEY key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
    if (LONG r = CheckValueName(name)) return r;
    // Null data with a non-zero size is refused. Null data with size 0 stores an empty blob,
    // because Blob binds its empty placeholder.
    if (!data && size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return Transact(true, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG r = KeyOf(c, key, &id)) return r;
        // A value keeps the spelling of its name from when it was first written.
        Query q(c.hive,
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        // On a repeated name, only type and data change; the stored spelling of the name stays as
        // first written.
        q.Int(1, id).Text(2, name).Blob(3, Fold(name)).Int(4, type).Blob(5, data, size).Run();
        Touch(c, id);
        return ERROR_SUCCESS;
    });
}

// Hands stored bytes to a caller's (data, size) pair the way a query does.
LONG HandOut(const std::vector<BYTE>& bytes, BYTE* data, DWORD* size) {
    // With no buffer, only the size is reported. With a buffer that is too small, nothing is
    // copied: for example, 6 stored bytes and *size 4 give *size 6 and ERROR_MORE_DATA.
    auto needed = static_cast<DWORD>(bytes.size());
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (*size < needed) {
        *size = needed;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// UTF-16LE bytes of stored string data to ANSI bytes (an odd last byte is dropped).
std::vector<BYTE> StoredToAnsi(const std::vector<BYTE>& bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::string ansi = platform::WideToAnsi(wide);
    return std::vector<BYTE>(ansi.begin(), ansi.end());
}

std::vector<BYTE> AnsiToStored(const BYTE* data, DWORD size) {
    std::u16string wide =
        platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<BYTE> out(wide.size() * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // Stores the result as little-endian UTF-16 bytes, the same form the W functions write.
        out[2 * i] = static_cast<BYTE>(wide[i] & 0xFF);
        out[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
    }
    return out;
}

// A name handed out by an enumeration: `name` holds *len characters with the NUL.
template <class Char>
LONG HandOutName(const std::basic_string<Char>& text, Char* name, DWORD* len) {
    if (!name || !len) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    // The buffer must also hold the NUL. For example, "Run" needs *len of at least 4. On
    // ERROR_MORE_DATA, *len is set to 3, the length without the NUL.
    if (*len <= text.size()) {
        *len = static_cast<DWORD>(text.size());
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = 0;
    *len = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

struct KeyEntry {
    std::u16string name;
    std::int64_t written = 0;
};

// The index is an OFFSET in fold order. Each call runs in its own transaction, so keys added or
// removed between calls shift later indexes.
LONG EnumKey(HKEY key, DWORD index, KeyEntry* out) {
    return Transact(false, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG r = KeyOf(c, key, &id)) return r;
        Query q(c.hive,
                "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
        q.Int(1, id).Int(2, index);
        if (!q.Step()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        out->name = q.ColText(0);
        out->written = q.ColInt(1);
        return ERROR_SUCCESS;
    });
}

struct ValueEntry {
    std::u16string name;
    StoredValue value;
};

// Same as EnumKey, but over values: the index is an offset in fold order, and changes between
// calls shift it.
LONG EnumValue(HKEY key, DWORD index, ValueEntry* out) {
    return Transact(false, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG r = KeyOf(c, key, &id)) return r;
        Query q(c.hive,
                "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
        q.Int(1, id).Int(2, index);
        if (!q.Step()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        out->name = q.ColText(0);
        out->value.type = static_cast<DWORD>(q.ColInt(1));
        out->value.data = q.ColBlob(2);
        return ERROR_SUCCESS;
    });
}

void HandOutClass(void* cls, DWORD* clsLen, std::size_t unit) {
    // Keys carry no class. When the buffer has room for one unit, a single NUL is written there,
    // and the reported length is always 0.
    if (cls && clsLen && *clsLen) std::memset(cls, 0, unit);
    if (clsLen) *clsLen = 0;
}

void HandOutTime(void* lastWrite, std::int64_t written) {
    if (!lastWrite) return;
    auto v = static_cast<std::uint64_t>(written);
    BYTE bytes[8];
    // Writes the 64-bit time low byte first, whatever the host byte order is.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(v >> (8 * i));
    std::memcpy(lastWrite, bytes, sizeof bytes);
}

LONG CreateKey(HKEY key, std::u16string_view subKey, PHKEY result, DWORD* disposition) {
    // Walks the path, creating each missing element, all in one transaction, so a failure partway
    // leaves none of the new keys behind.
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::vector<std::u16string> parts;
    if (LONG r = SplitPath(subKey, &parts)) return r;
    std::int64_t id = 0;
    bool created = false;
    LONG r = Transact(true, [&](Ctx& c) -> LONG {
        if (LONG e = KeyOf(c, key, &id)) return e;
        for (const auto& part : parts) {
            std::int64_t child = 0;
            if (FindChild(c, id, part, &child)) {
                id = child;
                continue;
            }
            Query q(c.hive, "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
            q.Int(1, id).Text(2, part).Blob(3, Fold(part)).Int(4, NowFileTime()).Run();
            // A new child stamps its parent's write time, then becomes the parent for the next
            // element.
            Touch(c, id);
            // The new key's id comes from the last inserted rowid of this connection.
            id = sqlite3_last_insert_rowid(c.hive.Db());
            created = true;
        }
        *result = NewHandle(c.reg, id);
        return ERROR_SUCCESS;
    });
    if (r != static_cast<LONG>(ERROR_SUCCESS)) {
        // The transaction was rolled back: forget a handle made for it.
        Registry& reg = Reg();
        std::lock_guard lock(reg.mu);
        // *result is non-null only if NewHandle ran, because the W and A callers set it to null
        // beforehand.
        if (*result) reg.open.erase(reinterpret_cast<std::uintptr_t>(*result));
        *result = nullptr;
        return r;
    }
    // `created` is true when at least one element of the path was new; disposition is written only
    // on success.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return r;
}

LONG OpenKey(HKEY key, std::u16string_view subKey, PHKEY result) {
    // An empty path opens a new handle to the key itself, roots included.
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::vector<std::u16string> parts;
    if (LONG r = SplitPath(subKey, &parts)) return r;
    return Transact(false, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG e = KeyOf(c, key, &id)) return e;
        for (const auto& part : parts)
            if (!FindChild(c, id, part, &id)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        *result = NewHandle(c.reg, id);
        return ERROR_SUCCESS;
    });
}

LONG DeleteKey(HKEY key, std::u16string_view subKey) {
    std::vector<std::u16string> parts;
    if (LONG r = SplitPath(subKey, &parts)) return r;
    // Deleting "the key itself" through an empty path is refused: one slip would wipe a tree.
    if (parts.empty()) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return Transact(true, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG e = KeyOf(c, key, &id)) return e;
        std::int64_t parent = id;
        for (const auto& part : parts) {
            // `parent` ends up as the key above the one being deleted, and it is the key that gets
            // its write time stamped.
            parent = id;
            if (!FindChild(c, id, part, &id)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        }
        // The recursive query collects the target and all keys beneath it. Values go first, then
        // the keys, both in the same transaction.
        Query values(c.hive,
                     "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                     "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                     "DELETE FROM vals WHERE key IN (SELECT id FROM tree)");
        values.Int(1, id).Run();
        Query keys(c.hive,
                   "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                   "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                   "DELETE FROM keys WHERE id IN (SELECT id FROM tree)");
        keys.Int(1, id).Run();
        Touch(c, parent);
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY key, std::u16string_view name) {
    if (LONG r = CheckValueName(name)) return r;
    return Transact(true, [&](Ctx& c) -> LONG {
        std::int64_t id = 0;
        if (LONG e = KeyOf(c, key, &id)) return e;
        Query q(c.hive, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
        q.Int(1, id).Blob(2, Fold(name)).Run();
        // A missing value returns an error, which rolls back a transaction that changed nothing.
        if (sqlite3_changes(c.hive.Db()) == 0) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        Touch(c, id);
        return ERROR_SUCCESS;
    });
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                     DWORD* disposition) {
    // Set to null first so CreateKey's failure path knows whether a handle was made. The reserved,
    // class, options, access and security arguments are ignored.
    if (result) *result = nullptr;
    return CreateKey(key, FromC(subKey), result, disposition);
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    return OpenKey(key, FromC(subKey), result);
}

LONG RegCloseKey(HKEY key) {
    // Root handles are not in the table and always close successfully. Closing a handle whose key
    // was deleted still succeeds, because only the table entry is removed.
    if (IsRoot(key)) return ERROR_SUCCESS;
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    return reg.open.erase(reinterpret_cast<std::uintptr_t>(key))
               ? static_cast<LONG>(ERROR_SUCCESS)
               : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    return DeleteKey(key, FromC(subKey));
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    return WriteValue(key, FromC(name), type, data, size);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    StoredValue v;
    // The type is written even when the data then fails with ERROR_MORE_DATA.
    if (LONG r = ReadValue(key, FromC(name), &v)) return r;
    if (type) *type = v.type;
    return HandOut(v.data, data, size);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    return DeleteValue(key, FromC(name));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD*, LPWSTR cls,
                   DWORD* clsLen, void* lastWrite) {
    if (!name || !nameLen) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    KeyEntry e;
    if (LONG r = EnumKey(key, index, &e)) return r;
    // A name that does not fit returns ERROR_MORE_DATA, and then neither the class nor the time is
    // written.
    if (LONG r = HandOutName(e.name, name, nameLen)) return r;
    HandOutClass(cls, clsLen, sizeof(WCHAR));
    HandOutTime(lastWrite, e.written);
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD*, DWORD* type,
                   BYTE* data, DWORD* size) {
    if (!name || !nameLen) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    ValueEntry e;
    if (LONG r = EnumValue(key, index, &e)) return r;
    if (LONG r = HandOutName(e.name, name, nameLen)) return r;
    if (type) *type = e.value.type;
    return HandOut(e.value.data, data, size);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, void*, PHKEY result,
                     DWORD* disposition) {
    if (result) *result = nullptr;
    return CreateKey(key, FromAnsi(subKey), result, disposition);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    return OpenKey(key, FromAnsi(subKey), result);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, FromAnsi(subKey));
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    // String data is stored as UTF-16, so a later W query returns the same text. Sizes then count
    // the converted bytes, not the caller's.
    if (IsStringType(type) && data) {
        std::vector<BYTE> wide = AnsiToStored(data, size);
        return WriteValue(key, FromAnsi(name), type, wide.data(), static_cast<DWORD>(wide.size()));
    }
    return WriteValue(key, FromAnsi(name), type, data, size);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    StoredValue v;
    if (LONG r = ReadValue(key, FromAnsi(name), &v)) return r;
    if (type) *type = v.type;
    // Converted before HandOut, so the reported size counts ANSI bytes.
    if (IsStringType(v.type)) v.data = StoredToAnsi(v.data);
    return HandOut(v.data, data, size);
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    return DeleteValue(key, FromAnsi(name));
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameLen, DWORD*, LPSTR cls,
                   DWORD* clsLen, void* lastWrite) {
    if (!name || !nameLen) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    KeyEntry e;
    if (LONG r = EnumKey(key, index, &e)) return r;
    // The name is converted first, so *len counts ANSI characters.
    if (LONG r = HandOutName(platform::WideToAnsi(e.name), name, nameLen)) return r;
    HandOutClass(cls, clsLen, sizeof(CHAR));
    HandOutTime(lastWrite, e.written);
    return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameLen, DWORD*, DWORD* type,
                   BYTE* data, DWORD* size) {
    if (!name || !nameLen) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    ValueEntry e;
    if (LONG r = EnumValue(key, index, &e)) return r;
    if (LONG r = HandOutName(platform::WideToAnsi(e.name), name, nameLen)) return r;
    if (type) *type = e.value.type;
    // String data comes back as ANSI bytes, and the size counts those.
    if (IsStringType(e.value.type)) e.value.data = StoredToAnsi(e.value.data);
    return HandOut(e.value.data, data, size);
}

namespace platform::registry {

bool UseHive(const std::string& path) {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    // The environment is no longer consulted after this, even if the open below fails; registry
    // calls then fail with ERROR_BADKEY.
    reg.explicitHive = true;
    // Every handle from the previous hive becomes invalid, because those ids would mean other keys
    // in the new file.
    reg.open.clear();
    // The old connection is closed before the new file is opened.
    reg.hive.reset();
    reg.hive = Hive::Open(path);
    return reg.hive != nullptr;
}

std::string HivePath() {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    // May open the hive named by the environment as a side effect; with no hive it returns an
    // empty path.
    Hive* hive = CurrentHive(reg);
    return hive ? hive->Path() : std::string();
}

}  // namespace platform::registry
