// Small owners of SQLite's handles: the connection (Database) and one prepared statement
// (Statement), each freed once by its destructor. Every value reaches SQL through
// Bind, never through the text of a statement. The catalogue and its queries use them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace collection_index {

// A failure of SQLite, with its message; the commands catch it at their top.
class SqlError : public std::runtime_error {
public:
    SqlError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
    int code;
};

class Database {
public:
    Database() = default;
    // Opens (and with `create`, makes) the file `path`; throws SqlError when it cannot.
    Database(const std::string& path, bool create);
    Database(Database&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    Database& operator=(Database&& other) noexcept
    {
        std::swap(handle, other.handle);
        return *this;
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close_v2(handle); }

    sqlite3* Get() const { return handle; }
    // Runs statements that take no parameters (the schema, BEGIN, COMMIT).
    void Execute(const char* sql) const;
    [[noreturn]] void Fail(std::string_view what) const;

private:
    sqlite3* handle = nullptr;
};

class Statement {
public:
    Statement(const Database& db, const char* sql);
    Statement(Statement&& other) noexcept
        : db(other.db), handle(std::exchange(other.handle, nullptr)), next(other.next)
    {
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(handle); }

    // Parameters from 1 on, in the order of the calls since the last Reset.
    Statement& Bind(int64_t value);
    Statement& Bind(std::string_view text);
    Statement& Bind(const std::optional<int64_t>& value);
    Statement& BindText(const std::optional<std::string>& text);
    Statement& BindNull();
    // True while a row is there; throws on an error.
    bool Step();
    // Runs a statement that gives no rows, then resets it for the next use.
    void Run();
    void Reset();

    int64_t Int(int column) const { return sqlite3_column_int64(handle, column); }
    bool IsNull(int column) const { return sqlite3_column_type(handle, column) == SQLITE_NULL; }
    std::string Text(int column) const;
    int Columns() const { return sqlite3_column_count(handle); }
    int Type(int column) const { return sqlite3_column_type(handle, column); }
    const char* Name(int column) const { return sqlite3_column_name(handle, column); }

private:
    const Database* db;
    sqlite3_stmt* handle = nullptr;
    int next = 1;
};

}  // namespace collection_index
