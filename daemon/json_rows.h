#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrelon::dbd {

// Appends bytes as a JSON string: between double quotes, with \" \\ \b \f
// \n \r \t, other control bytes as \u00xx, valid UTF-8 copied unchanged,
// and \ufffd in place of every byte that does not belong to a valid UTF-8
// sequence, so that the output is always valid JSON.
void AppendJsonString(std::string& out, std::string_view bytes);

// Appends a real as a JSON number that reads back to the same value and
// shows it is a real ("2.0", "0.1", "1e+100"); infinities give null.
void AppendJsonReal(std::string& out, double value);

// Steps a prepared statement that has result columns to its end and
// appends its rows to out as one compact JSON array of objects keyed by
// column name or alias, in column order: integers and reals as numbers,
// texts (and blobs, byte for byte) as strings, NULL as null. No row gives "[]".
// Returns SQLITE_DONE when every row was written; SQLITE_TOOBIG when out
// grew beyond limit bytes; otherwise the failing step's code. On any code
// but SQLITE_DONE out holds a partial text that the caller discards.
int AppendRowsAsJson(sqlite3_stmt* statement, std::string& out, size_t limit);

}  // namespace kestrelon::dbd
