// The owners of SQLite's connection and statements: opening, binding, stepping, and
// each failure turned into one SqlError that names what failed.
#include "collection_index/sqlite_handles.h"

namespace collection_index {

Database::Database(const std::string& path, bool create)
{
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        std::string why = handle != nullptr ? sqlite3_errmsg(handle) : "out of memory";
        throw SqlError(path + ": " + why, SQLITE_CANTOPEN);
    }
    sqlite3_extended_result_codes(handle, 1);
    // A second program (a sqlite3 shell, another scan) holding the database waits a while.
    sqlite3_busy_timeout(handle, 10000);
}

void Database::Execute(const char* sql) const
{
    if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(sql);
}

void Database::Fail(std::string_view what) const
{
    throw SqlError(std::string(what) + ": " + sqlite3_errmsg(handle), sqlite3_errcode(handle));
}

Statement::Statement(const Database& db, const char* sql) : db(&db)
{
    if (sqlite3_prepare_v2(db.Get(), sql, -1, &handle, nullptr) != SQLITE_OK)
        db.Fail(sql);
}

Statement& Statement::Bind(int64_t value)
{
    if (sqlite3_bind_int64(handle, next++, value) != SQLITE_OK)
        db->Fail("bind");
    return *this;
}

Statement& Statement::Bind(std::string_view text)
{
    if (sqlite3_bind_text64(handle, next++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        db->Fail("bind");
    return *this;
}

Statement& Statement::Bind(const std::optional<int64_t>& value)
{
    return value ? Bind(*value) : BindNull();
}

Statement& Statement::BindText(const std::optional<std::string>& text)
{
    return text ? Bind(std::string_view(*text)) : BindNull();
}

Statement& Statement::BindNull()
{
    if (sqlite3_bind_null(handle, next++) != SQLITE_OK)
        db->Fail("bind");
    return *this;
}

bool Statement::Step()
{
    const int rc = sqlite3_step(handle);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    db->Fail(sqlite3_sql(handle));
}

void Statement::Run()
{
    while (Step()) {
    }
    Reset();
}

void Statement::Reset()
{
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    next = 1;
}

std::string Statement::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle, column));
    return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(handle, column))) : std::string();
}

}  // namespace collection_index
